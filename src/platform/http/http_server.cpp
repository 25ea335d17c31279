#include "platform/http/http_server.h"

// Boost 1.74's Asio needs <utility> included before its own headers. The sorted list below cannot
// keep it first; platform/http/http_server.h, included above, brings it (through http_types.h).
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace scrivana::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

class THttpSession;

// The strand's type is spelled out rather than erased behind any_io_executor: the erased form
// costs a copy and an indirect call on every step of every request.
using TStrand = asio::strand<asio::io_context::executor_type>;
using TSocket = asio::basic_stream_socket<tcp, TStrand>;

// The open connections, so that Stop can close them. Touched once per connection, never per
// request.
class TSessionRegistry {
public:
  void Add(THttpSession* session, std::weak_ptr<THttpSession> handle) {
    std::lock_guard lock(FMutex);
    FSessions.emplace(session, std::move(handle));
  }
  void Remove(THttpSession* session) {
    std::lock_guard lock(FMutex);
    FSessions.erase(session);
  }
  std::vector<std::weak_ptr<THttpSession>> Snapshot() const {
    std::lock_guard lock(FMutex);
    std::vector<std::weak_ptr<THttpSession>> handles;
    handles.reserve(FSessions.size());
    for (const auto& entry : FSessions) {
      handles.push_back(entry.second);
    }
    return handles;
  }

private:
  mutable std::mutex FMutex;
  std::unordered_map<THttpSession*, std::weak_ptr<THttpSession>> FSessions;
};

bool SameName(std::string_view a, std::string_view b) {
  return beast::iequals(a, b);
}

// Splits "Name: value" lines (CR LF, CR or LF between them) into fields. The framing fields stay
// the server's: a handler cannot make the answer lie about its length.
void AddCustomHeaders(std::string_view lines, bhttp::fields& fields) {
  while (!lines.empty()) {
    const auto end = lines.find_first_of("\r\n");
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
      name.remove_suffix(1);
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    if (name.empty() || SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding") ||
        SameName(name, "Connection")) {
      continue;
    }
    if (SameName(name, "Content-Type")) {
      fields.set(bhttp::field::content_type, value);
    } else {
      fields.insert(name, value);
    }
  }
}

using TClock = std::chrono::steady_clock;

// Time-outs are not timers per read: each connection notes the time by which its current read or
// write must end, and one sweep per second closes the connections past theirs. A timer per
// operation costs more than the rest of a trivial request.
class THttpSession : public std::enable_shared_from_this<THttpSession> {
public:
  THttpSession(TSocket&& socket, IRequestHandler& handler, const THttpLimits& limits,
               TSessionRegistry& registry)
      : FSocket(std::move(socket)), FHandler(handler), FLimits(limits), FRegistry(registry) {
    beast::error_code ec;
    const auto remote = FSocket.remote_endpoint(ec);
    if (!ec) {
      FRemoteAddress = remote.address().to_string();
    }
    // Only for the first try of each write (DoWrite); asynchronous operations do not mind.
    FSocket.non_blocking(true, ec);
  }
  ~THttpSession() { FRegistry.Remove(this); }

  void Run() {
    FRegistry.Add(this, weak_from_this());
    asio::dispatch(FSocket.get_executor(),
                   beast::bind_front_handler(&THttpSession::DoRead, shared_from_this()));
  }

  // From any thread.
  void Close() {
    asio::post(FSocket.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->FSocket.shutdown(tcp::socket::shutdown_both, ec);
      self->FSocket.close(ec);
    });
  }

  bool IsPastDeadline(TClock::rep now) const {
    const auto deadline = FDeadline.load(std::memory_order_relaxed);
    return deadline != 0 && now > deadline;
  }

private:
  void SetDeadline(std::chrono::seconds timeout) {
    FDeadline.store((TClock::now() + timeout).time_since_epoch().count(),
                    std::memory_order_relaxed);
  }
  // While the handler runs: its work may take long, and it is not the peer's fault.
  void ClearDeadline() { FDeadline.store(0, std::memory_order_relaxed); }

  void DoRead() {
    FParser.emplace();
    FParser->header_limit(static_cast<std::uint32_t>(FLimits.HeaderLimit));
    FParser->body_limit(FLimits.BodyLimit);
    SetDeadline(FLimits.IdleTimeout);
    bhttp::async_read_header(
        FSocket, FBuffer, *FParser,
        beast::bind_front_handler(&THttpSession::OnReadHeader, shared_from_this()));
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
          FSocket, FContinue,
          beast::bind_front_handler(&THttpSession::OnWriteContinue, shared_from_this()));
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
    bhttp::async_read(FSocket, FBuffer, *FParser,
                      beast::bind_front_handler(&THttpSession::OnRead, shared_from_this()));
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
    FAnswer.CustomHeaders.clear();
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

    const bool head = message.method() == bhttp::verb::head;
    FResponse = {};
    FResponse.version(message.version());
    FResponse.result(FAnswer.Status);
    if (!FAnswer.ContentType.empty()) {
      FResponse.set(bhttp::field::content_type, FAnswer.ContentType);
    }
    AddCustomHeaders(FAnswer.CustomHeaders, FResponse.base());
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
  // costs. What does not fit goes on asynchronously, under the write time-out.
  void DoWrite() {
    FSerializer.emplace(FResponse);
    beast::error_code ec;
    while (!FSerializer->is_done()) {
      bhttp::write_some(FSocket, *FSerializer, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        SetDeadline(FLimits.ReadTimeout);
        return bhttp::async_write(
            FSocket, *FSerializer,
            beast::bind_front_handler(&THttpSession::OnWrite, shared_from_this()));
      }
      if (ec) {
        return DoClose();
      }
    }
    OnWrite(ec, 0);
  }

  void OnWrite(beast::error_code ec, std::size_t) {
    ReleaseLargeBuffers();
    if (ec || !FResponse.keep_alive()) {
      return DoClose();
    }
    DoRead();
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

  void DoClose() {
    beast::error_code ec;
    FSocket.shutdown(tcp::socket::shutdown_send, ec);
    FSocket.close(ec);
  }

  TSocket FSocket;
  std::atomic<TClock::rep> FDeadline{0};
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

} // namespace

struct THttpServer::TImpl {
  TImpl(IRequestHandler& handler, THttpLimits limits)
      : Handler(handler), Limits(limits), Acceptor(asio::make_strand(Context)),
        Sweeper(asio::make_strand(Context)), WorkGuard(asio::make_work_guard(Context)) {}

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
      std::make_shared<THttpSession>(std::move(*NextSocket), Handler, Limits, Sessions)->Run();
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

THttpServer::THttpServer(IRequestHandler& handler, THttpLimits limits)
    : FImpl(std::make_unique<TImpl>(handler, limits)) {}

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
