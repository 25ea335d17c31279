/*
 * Opens plain TCP connections to the loopback address for tests that need exact bytes on the wire.
 * FreeLoopbackPort and IsListening each use a short-lived socket. SendRaw writes a whole request
 * on one connection and collects the reply. TRawConnection keeps a connection open across calls,
 * with a buffer that ReceiveUntil and WaitForClose share. Failures to create or connect a socket
 * are thrown as std::system_error carrying errno.
 */
#include "support/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace scrivana::test {

namespace {

// Closes its descriptor on destruction, so every early return or throw below releases the socket;
// close-on-exec keeps it out of spawned programs.
class TSocket {
public:
  TSocket() : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (FFd < 0) {
      throw std::system_error(errno, std::generic_category(), "socket");
    }
  }
  ~TSocket() { ::close(FFd); }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int Fd() const { return FFd; }

private:
  int FFd;
};

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

} // namespace

std::uint16_t FreeLoopbackPort() {
  TSocket socket;
  sockaddr_in address = Loopback(0);
  // Port 0 lets the kernel choose and getsockname reads the choice back; the socket closes on
  // return, so the port is free again but not held.
  if (::bind(socket.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(socket.Fd(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

bool IsListening(std::uint16_t port) {
  TSocket socket;
  sockaddr_in address = Loopback(port);
  return ::connect(socket.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::string SendRaw(std::uint16_t port, std::string_view bytes, bool closeAfterSend,
                    std::chrono::milliseconds timeout) {
  TSocket socket;
  sockaddr_in address = Loopback(port);
  if (::connect(socket.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::system_error(errno, std::generic_category(), "connect");
  }
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error rather than SIGPIPE; partial sends
    // resume where they stopped.
    const ssize_t sent = ::send(socket.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      break; // the server may close early (413), which is what some tests look for
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  if (closeAfterSend) {
    ::shutdown(socket.Fd(), SHUT_WR);
  }
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The remaining time is recomputed each round so the whole read phase fits in timeout: with
    // 5000 ms given and 4990 ms spent, poll waits at most 10 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd poller{socket.Fd(), POLLIN, 0};
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char buffer[16384];
    const ssize_t got = ::recv(socket.Fd(), buffer, sizeof buffer, 0);
    // Zero means the server closed, which ends the answer.
    if (got <= 0) {
      break;
    }
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

TRawConnection::TRawConnection(std::uint16_t port)
    : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address = Loopback(port);
  // errno is saved first because close may change it.
  if (FFd < 0 || ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    if (FFd >= 0) {
      ::close(FFd);
    }
    throw std::system_error(error, std::generic_category(), "connect");
  }
}

TRawConnection::~TRawConnection() {
  ::close(FFd);
}

void TRawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      throw std::system_error(errno, std::generic_category(), "send");
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string TRawConnection::ReceiveUntil(std::string_view marker,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Bytes left by an earlier call or by WaitForClose count too, so a marker that is already
  // buffered returns without reading.
  while (FReceived.find(marker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd poller{FFd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&poller, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char buffer[16384];
    const ssize_t got = ::recv(FFd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      break;
    }
    FReceived.append(buffer, static_cast<std::size_t>(got));
  }
  // The swap returns and clears everything buffered, bytes after the marker included.
  std::string received;
  received.swap(FReceived);
  return received;
}

bool TRawConnection::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd poller{FFd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&poller, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t got = ::recv(FFd, buffer, sizeof buffer, 0);
    // An orderly close and a broken connection both count as closed; data arriving before that
    // stays in FReceived for ReceiveUntil.
    if (got <= 0) {
      return true;
    }
    FReceived.append(buffer, static_cast<std::size_t>(got));
  }
}

} // namespace scrivana::test
