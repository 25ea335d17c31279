#include "platform/http/http_server.h"

// Boost 1.74's Asio needs <utility> included before its own headers. The sorted list below cannot
// keep it first; platform/http/http_server.h, included above, brings it (through http_types.h).
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <future>
#include <iostream>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace scrivana::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// The strand's type is spelled out rather than erased behind any_io_executor: the erased form
// costs a copy and an indirect call on every step of every request.
using TStrand = asio::strand<asio::io_context::executor_type>;
using TSocket = asio::basic_stream_socket<tcp, TStrand>;
using TTlsStream = beast::ssl_stream<TSocket>;
using TClock = std::chrono::steady_clock;

// What Stop and the time-out sweep need of a connection, whatever stream it runs over.
//
// Time-outs are not timers per read: each connection notes the time by which its current read or
// write must end, and one sweep per second closes the connections past theirs. A timer per
// operation costs more than the rest of a trivial request.
class TConnection {
public:
  virtual ~TConnection() = default;
  // From any thread.
  virtual void Close() = 0;

  bool IsPastDeadline(TClock::rep now) const {
    const auto deadline = FDeadline.load(std::memory_order_relaxed);
    return deadline != 0 && now > deadline;
  }

protected:
  void SetDeadline(std::chrono::seconds timeout) {
    FDeadline.store((TClock::now() + timeout).time_since_epoch().count(),
                    std::memory_order_relaxed);
  }
  // While the handler runs: its work may take long, and it is not the peer's fault.
  void ClearDeadline() { FDeadline.store(0, std::memory_order_relaxed); }

private:
  std::atomic<TClock::rep> FDeadline{0};
};

// The open connections, so that Stop can close them. Touched once per connection, never per
// request.
class TSessionRegistry {
public:
  void Add(TConnection* session, std::weak_ptr<TConnection> handle) {
    std::lock_guard lock(FMutex);
    FSessions.emplace(session, std::move(handle));
  }
  void Remove(TConnection* session) {
    std::lock_guard lock(FMutex);
    FSessions.erase(session);
  }
  std::vector<std::weak_ptr<TConnection>> Snapshot() const {
    std::lock_guard lock(FMutex);
    std::vector<std::weak_ptr<TConnection>> handles;
    handles.reserve(FSessions.size());
    for (const auto& entry : FSessions) {
      handles.push_back(entry.second);
    }
    return handles;
  }

private:
  mutable std::mutex FMutex;
  std::unordered_map<TConnection*, std::weak_ptr<TConnection>> FSessions;
};

bool SameName(std::string_view a, std::string_view b) {
  return beast::iequals(a, b);
}

// The framing fields stay the server's: a handler cannot make the answer lie about its length.
bool IsFramingField(std::string_view name) {
  return SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding") ||
         SameName(name, "Connection");
}

// The first fault of the answer's header fields, Content-Type included; empty when there is none.
std::string HeadersFault(const THttpResponse& answer) {
  std::string fault = HeaderFieldFault("Content-Type", answer.ContentType);
  for (const auto& [name, value] : answer.Headers) {
    if (!fault.empty()) {
      break;
    }
    fault = HeaderFieldFault(name, value);
  }
  return fault;
}

void ReportRefusedAnswer(const THttpRequest& request, std::string_view fault) noexcept {
  try {
    std::cerr << "HTTP server: the answer to " << request.Method << ' ' << request.Path()
              << " was refused and sent as a bare 500: " << fault << std::endl;
  } catch (...) {
    // Reporting must not turn an answered request into a crash.
  }
}

// One connection, over a plain socket (TStream = TSocket) or over TLS (TStream = TTlsStream);
// everything from the first request on is the same code. Over TLS the connection starts with the
// handshake, under the read time-out; one that fails is closed, nothing else happens.
template <class TStream>
class THttpSession final : public TConnection,
                           public std::enable_shared_from_this<THttpSession<TStream>> {
  static constexpr bool IsTls = std::is_same_v<TStream, TTlsStream>;

public:
  template <class... TStreamArgs>
  THttpSession(IRequestHandler& handler, const THttpLimits& limits, TSessionRegistry& registry,
               TSocket&& socket, TStreamArgs&... streamArgs)
      : FStream(std::move(socket), streamArgs...), FHandler(handler), FLimits(limits),
        FRegistry(registry) {
    beast::error_code ec;
    const auto remote = Socket().remote_endpoint(ec);
    if (!ec) {
      FRemoteAddress = remote.address().to_string();
    }
    if constexpr (!IsTls) {
      // Only for the first try of each write (DoWrite); asynchronous operations do not mind.
      Socket().non_blocking(true, ec);
    }
  }
  ~THttpSession() override { FRegistry.Remove(this); }

  void Run() {
    FRegistry.Add(this, this->weak_from_this());
    if constexpr (IsTls) {
      asio::dispatch(Socket().get_executor(), beast::bind_front_handler(&THttpSession::DoHandshake,
                                                                        this->shared_from_this()));
    } else {
      asio::dispatch(Socket().get_executor(),
                     beast::bind_front_handler(&THttpSession::DoRead, this->shared_from_this()));
    }
  }

  void Close() override {
    asio::post(Socket().get_executor(), [self = this->shared_from_this()] {
      beast::error_code ec;
      self->Socket().shutdown(tcp::socket::shutdown_both, ec);
      self->Socket().close(ec);
    });
  }

private:
  TSocket& Socket() {
    if constexpr (IsTls) {
      return FStream.next_layer();
    } else {
      return FStream;
    }
  }

  void DoHandshake() {
    SetDeadline(FLimits.ReadTimeout);
    FStream.async_handshake(
        asio::ssl::stream_base::server,
        beast::bind_front_handler(&THttpSession::OnHandshake, this->shared_from_this()));
  }

  // A client that does not speak TLS, or not a version or cipher the server takes, is no
  // failure of the server's: the connection just ends.
  void OnHandshake(beast::error_code ec) {
    if (ec) {
      return DoClose();
    }
    DoRead();
  }

  void DoRead() {
    FParser.emplace();
    FParser->header_limit(static_cast<std::uint32_t>(FLimits.HeaderLimit));
    FParser->body_limit(FLimits.BodyLimit);
    SetDeadline(FLimits.IdleTimeout);
    bhttp::async_read_header(
        FStream, FBuffer, *FParser,
        beast::bind_front_handler(&THttpSession::OnReadHeader, this->shared_from_this()));
  }

  void OnReadHeader(beast::error_code ec, std::size_t) {
    if (ec) {
      return OnReadError(ec);
    }
    if (FParser->is_done()) {
      return Answer();
    }
    if (beast::iequals(FParser->get()[bhttp::field::expect], "100-continue")) {
      FContinue = {};
      FContinue.version(11);
      FContinue.result(bhttp::status::continue_);
      SetDeadline(FLimits.ReadTimeout);
      return bhttp::async_write(
          FStream, FContinue,
          beast::bind_front_handler(&THttpSession::OnWriteContinue, this->shared_from_this()));
    }
    DoReadBody();
  }

  void OnWriteContinue(beast::error_code ec, std::size_t) {
    if (ec) {
      return DoClose();
    }
    DoReadBody();
  }

  void DoReadBody() {
    SetDeadline(FLimits.ReadTimeout);
    bhttp::async_read(FStream, FBuffer, *FParser,
                      beast::bind_front_handler(&THttpSession::OnRead, this->shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    if (ec) {
      return OnReadError(ec);
    }
    Answer();
  }

  // Closing is how connections end (end of stream, time-outs, Stop): nothing to report. A request
  // the server refuses gets its status and the connection closes, as the rest of it is unread.
  void OnReadError(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) {
      return AnswerRefusal(bhttp::status::payload_too_large);
    }
    if (ec == bhttp::error::header_limit) {
      return AnswerRefusal(bhttp::status::request_header_fields_too_large);
    }
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      return AnswerRefusal(bhttp::status::bad_request);
    }
    DoClose();
  }

  void AnswerRefusal(bhttp::status status) {
    FResponse = {};
    FResponse.version(11);
    FResponse.result(status);
    FResponse.keep_alive(false);
    FResponse.prepare_payload();
    DoWrite();
  }

  void Answer() {
    ClearDeadline();
    auto& message = FParser->get();
    FRequest.Method.assign(message.method_string());
    FRequest.Target.assign(message.target());
    std::size_t count = 0;
    for (const auto& field : message) {
      if (count == FRequest.Headers.size()) {
        FRequest.Headers.emplace_back();
      }
      FRequest.Headers[count].first.assign(field.name_string());
      FRequest.Headers[count].second.assign(field.value());
      ++count;
    }
    FRequest.Headers.resize(count);
    FRequest.Body = std::move(message.body());
    FRequest.RemoteAddress = FRemoteAddress;

    FAnswer.Status = 0;
    FAnswer.ContentType.clear();
    FAnswer.Headers.Clear();
    FAnswer.Body.clear();
    try {
      FHandler.Handle(FRequest, FAnswer);
    } catch (...) {
      FAnswer = {};
      FAnswer.Status = 500;
    }
    if (FAnswer.Status < 100 || FAnswer.Status > 999) {
      FAnswer.Status = 500;
    }
    if (const std::string fault = HeadersFault(FAnswer); !fault.empty()) {
      ReportRefusedAnswer(FRequest, fault);
      FAnswer = {};
      FAnswer.Status = 500;
    }

    const bool head = message.method() == bhttp::verb::head;
    FResponse = {};
    FResponse.version(message.version());
    FResponse.result(FAnswer.Status);
    if (!FAnswer.ContentType.empty()) {
      FResponse.set(bhttp::field::content_type, FAnswer.ContentType);
    }
    for (const auto& [name, value] : FAnswer.Headers) {
      if (IsFramingField(name)) {
        continue;
      }
      if (SameName(name, "Content-Type")) {
        FResponse.set(bhttp::field::content_type, value);
      } else {
        FResponse.insert(name, value);
      }
    }
    FResponse.keep_alive(message.keep_alive());
    FResponse.body() = std::move(FAnswer.Body);
    FResponse.prepare_payload();
    if (head) {
      FResponse.body().clear();
    }
    DoWrite();
  }

  // A small answer nearly always fits the socket's buffer at once: writing it directly saves the
  // round through the event loop (and the wake-up of another worker) that an asynchronous write
  // costs. What does not fit goes on asynchronously, under the write time-out. Over TLS every
  // write is asynchronous: a TLS record cut short by a full buffer cannot be taken back.
  void DoWrite() {
    FSerializer.emplace(FResponse);
    beast::error_code ec;
    if constexpr (!IsTls) {
      while (!FSerializer->is_done()) {
        bhttp::write_some(FStream, *FSerializer, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
          break;
        }
        if (ec) {
          return DoClose();
        }
      }
      if (FSerializer->is_done()) {
        return OnWrite(ec, 0);
      }
    }
    SetDeadline(FLimits.ReadTimeout);
    bhttp::async_write(FStream, *FSerializer,
                       beast::bind_front_handler(&THttpSession::OnWrite, this->shared_from_this()));
  }

  void OnWrite(beast::error_code ec, std::size_t) {
    ReleaseLargeBuffers();
    if (ec) {
      return DoClose();
    }
    if (!FResponse.keep_alive()) {
      return DoShutdown();
    }
    DoRead();
  }

  // The server ends a connection after its answer: over TLS it says so with close_notify first
  // (under the write time-out), so that the client can tell the end from a cut.
  void DoShutdown() {
    if constexpr (IsTls) {
      SetDeadline(FLimits.ReadTimeout);
      FStream.async_shutdown(
          beast::bind_front_handler(&THttpSession::OnShutdown, this->shared_from_this()));
    } else {
      DoClose();
    }
  }

  // The request and answer are kept between requests so that small ones reuse their storage; a
  // large body's storage goes at once rather than staying with an idle connection.
  void ReleaseLargeBuffers() {
    constexpr std::size_t Large = 1 << 20;
    if (FRequest.Body.capacity() > Large) {
      std::string().swap(FRequest.Body);
    }
    if (FResponse.body().capacity() > Large) {
      std::string().swap(FResponse.body());
    }
    if (FBuffer.capacity() > Large) {
      FBuffer.shrink_to_fit();
    }
  }

  void OnShutdown(beast::error_code) { DoClose(); }

  void DoClose() {
    beast::error_code ec;
    Socket().shutdown(tcp::socket::shutdown_send, ec);
    Socket().close(ec);
  }

  TStream FStream;
  beast::flat_buffer FBuffer;
  std::optional<bhttp::request_parser<bhttp::string_body>> FParser;
  bhttp::response<bhttp::string_body> FResponse; // must outlive the write
  std::optional<bhttp::response_serializer<bhttp::string_body>> FSerializer;
  bhttp::response<bhttp::empty_body> FContinue;
  THttpRequest FRequest; // kept between requests so its strings keep their storage
  THttpResponse FAnswer;
  IRequestHandler& FHandler;
  const THttpLimits& FLimits;
  TSessionRegistry& FRegistry;
  std::string FRemoteAddress;
};

// A server context that speaks TLS 1.2 and 1.3 only, with the certificate chain and key of files.
asio::ssl::context LoadTlsContext(const TTlsFiles& files) {
  asio::ssl::context context(asio::ssl::context::tls_server);
  context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
  SSL_CTX* native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
  // Without a callback OpenSSL would ask for the pass phrase of an encrypted key on the terminal.
  context.set_password_callback(
      [](std::size_t, asio::ssl::context::password_purpose) { return std::string(); });

  const std::string certificate = files.CertificateFile.string();
  const std::string key = files.KeyFile.string();
  beast::error_code ec;
  context.use_certificate_chain_file(certificate, ec);
  if (ec) {
    throw std::runtime_error("the TLS certificate file " + certificate +
                             " does not load as a PEM certificate: " + ec.message());
  }
  context.use_private_key_file(key, asio::ssl::context::pem, ec);
  const bool mismatch =
      ec && ec.category() == asio::error::get_ssl_category() &&
      ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH;
  if (ec && !mismatch) {
    throw std::runtime_error("the TLS key file " + key +
                             " does not load as an unencrypted PEM private key: " + ec.message());
  }
  if (mismatch || SSL_CTX_check_private_key(native) != 1) {
    throw std::runtime_error("the TLS key file " + key + " does not match the certificate file " +
                             certificate);
  }
  return context;
}

} // namespace

struct THttpServer::TImpl {
  TImpl(IRequestHandler& handler, THttpLimits limits, const std::optional<TTlsFiles>& tls)
      : Handler(handler), Limits(limits), Acceptor(asio::make_strand(Context)),
        Sweeper(asio::make_strand(Context)), WorkGuard(asio::make_work_guard(Context)) {
    if (tls) {
      Tls.emplace(LoadTlsContext(*tls));
    }
  }

  void DoAccept() {
    NextSocket.emplace(asio::make_strand(Context.get_executor()));
    Acceptor.async_accept(*NextSocket, beast::bind_front_handler(&TImpl::OnAccept, this));
  }

  // Runs on the acceptor's strand, as Stop's close does: once that close has run, no session
  // appears that Stop has not seen.
  void OnAccept(beast::error_code ec) {
    if (Stopping) {
      return;
    }
    if (!ec) {
      NextSocket->set_option(tcp::no_delay(true), ec);
      if (Tls) {
        std::make_shared<THttpSession<TTlsStream>>(Handler, Limits, Sessions,
                                                   std::move(*NextSocket), *Tls)
            ->Run();
      } else {
        std::make_shared<THttpSession<TSocket>>(Handler, Limits, Sessions, std::move(*NextSocket))
            ->Run();
      }
    }
    DoAccept();
  }

  void DoSweep() {
    Sweeper.expires_after(std::chrono::seconds(1));
    Sweeper.async_wait([this](beast::error_code ec) {
      if (ec || Stopping) {
        return;
      }
      const auto now = TClock::now().time_since_epoch().count();
      for (const auto& handle : Sessions.Snapshot()) {
        const auto session = handle.lock();
        if (session && session->IsPastDeadline(now)) {
          session->Close();
        }
      }
      DoSweep();
    });
  }

  IRequestHandler& Handler;
  const THttpLimits Limits;
  std::optional<asio::ssl::context> Tls; // set: the port speaks HTTPS only
  asio::io_context Context;
  tcp::acceptor Acceptor;
  std::optional<TSocket> NextSocket; // the socket the pending accept fills
  asio::steady_timer Sweeper;
  asio::executor_work_guard<asio::io_context::executor_type> WorkGuard;
  TSessionRegistry Sessions;
  std::vector<std::thread> Workers;
  std::atomic<bool> Stopping{false};
  std::uint16_t BoundPort = 0;
  bool Stopped = false;
};

THttpServer::THttpServer(IRequestHandler& handler, THttpLimits limits,
                         const std::optional<TTlsFiles>& tls)
    : FImpl(std::make_unique<TImpl>(handler, limits, tls)) {}

THttpServer::~THttpServer() {
  Stop();
}

void THttpServer::Listen(const std::string& address, std::uint16_t port) {
  auto& acceptor = FImpl->Acceptor;
  const auto fail = [&](const std::string& reason) {
    beast::error_code ignored;
    acceptor.close(ignored);
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                             reason);
  };
  beast::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) {
    fail(ec.message());
  }
  const tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    fail(ec.message());
  }
  FImpl->BoundPort = acceptor.local_endpoint().port();
  asio::dispatch(acceptor.get_executor(), [impl = FImpl.get()] { impl->DoAccept(); });
  asio::dispatch(FImpl->Sweeper.get_executor(), [impl = FImpl.get()] { impl->DoSweep(); });
  const unsigned threads = FImpl->Limits.Threads == 0 ? 1 : FImpl->Limits.Threads;
  FImpl->Workers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    FImpl->Workers.emplace_back([impl = FImpl.get()] { impl->Context.run(); });
  }
}

std::uint16_t THttpServer::Port() const {
  return FImpl->BoundPort;
}

void THttpServer::Stop() {
  auto& impl = *FImpl;
  if (impl.Stopped) {
    return;
  }
  impl.Stopped = true;
  impl.Stopping = true;
  if (!impl.Workers.empty()) {
    std::promise<void> closed;
    asio::post(impl.Acceptor.get_executor(), [&] {
      beast::error_code ignored;
      impl.Acceptor.close(ignored);
      closed.set_value();
    });
    closed.get_future().wait();
    asio::post(impl.Sweeper.get_executor(), [&impl] { impl.Sweeper.cancel(); });
    for (const auto& handle : impl.Sessions.Snapshot()) {
      if (auto session = handle.lock()) {
        session->Close();
      }
    }
  }
  impl.WorkGuard.reset();
  for (auto& worker : impl.Workers) {
    worker.join();
  }
  impl.Workers.clear();
  beast::error_code ignored;
  impl.Acceptor.close(ignored);
}

} // namespace scrivana::http
