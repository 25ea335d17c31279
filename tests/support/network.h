#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace scrivana::test {

// A TCP port on 127.0.0.1 that nothing listens on right now (the kernel picks it).
std::uint16_t FreeLoopbackPort();

// Whether something accepts connections on 127.0.0.1:port.
bool IsListening(std::uint16_t port);

// Sends bytes as they are on a new connection to 127.0.0.1:port, shuts the sending side when
// closeAfterSend is set, and returns everything received until the server closes or the timeout
// passes. For requests that no HTTP client library would send.
std::string SendRaw(std::uint16_t port, std::string_view bytes, bool closeAfterSend = false,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

// One client connection to 127.0.0.1:port driven step by step, for exchanges such as
// "Expect: 100-continue" where the client waits between sends.
class TRawConnection {
public:
  explicit TRawConnection(std::uint16_t port);
  ~TRawConnection();
  TRawConnection(const TRawConnection&) = delete;
  TRawConnection& operator=(const TRawConnection&) = delete;

  void Send(std::string_view bytes);
  // Everything received so far once it contains marker; what came when the server closed or the
  // timeout passed otherwise.
  std::string ReceiveUntil(std::string_view marker,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the server closed the connection within the timeout.
  bool WaitForClose(std::chrono::milliseconds timeout);

private:
  int FFd = -1;
  std::string FReceived;
};

} // namespace scrivana::test
