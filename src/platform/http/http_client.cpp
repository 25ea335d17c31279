/*
 * Fetches one http or https URL per call and blocks until the whole answer is in or the time is
 * up. Fetch parses the URL with THttpUrl::Parse and builds a request with Host, User-Agent and
 * Connection: close. It hands the request to a TExchange, which uses a literal address as it is or
 * resolves a name through Lookup. The exchange then chains connect, an optional TLS handshake,
 * write, header read and body read as callbacks on its own io_context. Run drives that context
 * until the deadline and turns a recorded error or a missing FDone into EHttpClientError; each
 * exchange owns its context, stream and parser.
 */
#include "platform/http/http_client.h"

#include "platform/text/ascii_text.h"

// Boost 1.74's Asio needs <utility> before its own headers.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace scrivana::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using TClock = std::chrono::steady_clock;

// Every client error message starts with the URL as the caller gave it, then a colon and the
// reason.
[[noreturn]] void Fail(std::string_view url, const std::string& why) {
  throw EHttpClientError(std::string(url) + ": " + why);
}

// The addresses of host, looked up on a thread of its own that the caller waits for only until
// deadline: the system's lookup takes no time limit, and one that is left waiting ends on its
// own thread after the caller has gone. Throws EHttpClientError (through Fail) when the name
// does not resolve or the lookup is late.
std::vector<tcp::endpoint> Lookup(const THttpUrl& url, std::string_view text,
                                  TClock::time_point deadline, std::chrono::milliseconds timeout) {
  // The caller and the lookup thread share this through a shared_ptr, so it lives until whichever
  // ends last; Finished, set under Mutex, tells the caller the thread has written its result.
  struct TLookup {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::vector<tcp::endpoint> Endpoints;
    std::string Error;
  };
  auto lookup = std::make_shared<TLookup>();
  // Host and port are copied into the thread, because url may be gone by the time a late lookup
  // ends.
  std::thread([lookup, host = url.Host, port = url.Port] {
    asio::io_context context;
    tcp::resolver resolver(context);
    beast::error_code ec;
    const tcp::resolver::results_type results = resolver.resolve(host, port, ec);
    const std::lock_guard lock(lookup->Mutex);
    if (ec)
      lookup->Error = ec.message();
    else
      lookup->Endpoints.assign(results.begin(), results.end());
    lookup->Finished = true;
    lookup->Done.notify_all();
  }).detach();
  std::unique_lock lock(lookup->Mutex);
  // The predicate form checks Finished before waiting, so a lookup that ended before the wait is
  // not missed, and spurious wake-ups go back to waiting.
  if (!lookup->Done.wait_until(lock, deadline, [&] { return lookup->Finished; }))
    Fail(text, "no answer within " + std::to_string(timeout.count()) + " ms (the name lookup)");
  if (!lookup->Error.empty())
    Fail(text, "the host does not resolve: " + lookup->Error);
  // Moving out is fine: once Finished is set the thread no longer touches Endpoints.
  return std::move(lookup->Endpoints);
}

// One request on one connection, driven by a private io_context that runs until the answer is
// read, a step fails or the time is up. The tcp_stream's expiry covers connect, TLS, write and
// read, Lookup the name's lookup.
class TExchange {
public:
  // FUrl, FText and FSettings are references, so the exchange must not outlive what it is given;
  // Fetch keeps all three alive for the call.
  TExchange(const THttpUrl& url, std::string_view text, const THttpClientSettings& settings,
            bhttp::request<bhttp::string_body> request)
      : FUrl(url), FText(text), FSettings(settings), FRequest(std::move(request)),
        FStream(FContext) {
    // Beast refuses a body beyond this limit while reading; the header block is capped at 64 KiB.
    FParser.body_limit(settings.MaxAnswerBytes);
    FParser.header_limit(64 * 1024);
  }

  THttpAnswer Run() {
    // One deadline covers every step. With Timeout 5000 ms and a lookup that takes 1200 ms, about
    // 3800 ms are left for connect, TLS, write and read.
    FDeadline = TClock::now() + FSettings.Timeout;
    if (FUrl.Tls)
      SetUpTls();
    // An address needs no lookup (and no thread for it).
    beast::error_code notAnAddress;
    const asio::ip::address address = asio::ip::make_address(FUrl.Host, notAnAddress);
    if (!notAnAddress)
      Connect({tcp::endpoint(address, static_cast<unsigned short>(std::stoul(FUrl.Port)))});
    else
      Connect(Lookup(FUrl, FText, FDeadline, FSettings.Timeout));
    // run_until returns at the deadline or when a handler calls stop, and FDone tells the two
    // apart. An expiry on the stream that fires first arrives as beast::error::timeout through
    // Failed.
    FContext.run_until(FDeadline);
    if (!FDone) {
      // Pending handlers are never run after this; they capture only this and are destroyed with
      // the exchange.
      FContext.stop();
      Fail(FText, "no answer within " + std::to_string(FSettings.Timeout.count()) + " ms");
    }
    // A failed step also set FDone (through Stop), so FError is checked only after the FDone
    // check.
    if (FError)
      Fail(FText, *FError);
    const auto& message = FParser.get();
    THttpAnswer answer;
    answer.Status = static_cast<int>(message.result_int());
    if (auto type = message.find(bhttp::field::content_type); type != message.end())
      answer.ContentType = std::string(type->value());
    // The parser is not used again, so its body can be moved out.
    answer.Body = std::move(FParser.get().body());
    return answer;
  }

private:
  // The peer's chain is checked against CAFile or the system's default paths, and
  // host_name_verification requires the certificate to name FUrl.Host.
  void SetUpTls() {
    FTls.emplace(asio::ssl::context::tls_client);
    FTls->set_verify_mode(asio::ssl::verify_peer);
    beast::error_code ec;
    if (FSettings.CAFile.empty())
      FTls->set_default_verify_paths(ec);
    else
      FTls->load_verify_file(FSettings.CAFile.string(), ec);
    if (ec)
      Fail(FText, "the CA certificates do not load: " + ec.message());
    FTls->set_verify_callback(asio::ssl::host_name_verification(FUrl.Host));
    // FSecure wraps its own tcp_stream, so with TLS FStream stays idle; Tcp returns the lowest
    // layer of whichever stream is in use.
    FSecure.emplace(FContext, *FTls);
    // Server name indication: virtual hosts pick their certificate by it.
    if (!SSL_set_tlsext_host_name(FSecure->native_handle(), FUrl.Host.c_str()))
      Fail(FText, "cannot set the TLS server name");
  }

  beast::tcp_stream& Tcp() { return FSecure ? beast::get_lowest_layer(*FSecure) : FStream; }

  // The first reason wins: a later failure does not overwrite FError.
  void Stop(const std::string& why) {
    if (!FError)
      FError = why;
    FDone = true;
    FContext.stop();
  }

  // The endpoints are kept in a member because async_connect tries them in turn across callbacks.
  // The single expires_at set here bounds every later operation on the stream as well.
  void Connect(std::vector<tcp::endpoint> endpoints) {
    FEndpoints = std::move(endpoints);
    Tcp().expires_at(FDeadline);
    Tcp().async_connect(FEndpoints, [this](beast::error_code ec, const tcp::endpoint&) {
      if (ec)
        return Stop("cannot connect: " + ec.message());
      if (!FSecure)
        return Write();
      FSecure->async_handshake(asio::ssl::stream_base::client, [this](beast::error_code ec) {
        if (ec)
          return Stop("the TLS handshake failed: " + ec.message());
        Write();
      });
    });
  }

  // The same handler serves both streams; only the stream type differs.
  void Write() {
    auto done = [this](beast::error_code ec, std::size_t) {
      if (ec)
        return Stop("cannot send the request: " + ec.message());
      Read();
    };
    if (FSecure)
      bhttp::async_write(*FSecure, FRequest, done);
    else
      bhttp::async_write(FStream, FRequest, done);
  }

  // The header first, so that an announced length over the limit is refused before any of the
  // body is read; the body's size is checked again when it is in (a chunked body announces none).
  void Read() {
    auto header = [this](beast::error_code ec, std::size_t) {
      if (ec)
        return Failed(ec);
      // content_length is empty when the header announces no length, so only an announced length
      // is checked here.
      const auto length = FParser.content_length();
      if (length && *length > FSettings.MaxAnswerBytes)
        return Failed(bhttp::error::body_limit);
      auto body = [this](beast::error_code ec, std::size_t) {
        if (!ec && FParser.get().body().size() > FSettings.MaxAnswerBytes)
          ec = bhttp::error::body_limit;
        if (ec)
          return Failed(ec);
        // Only a read that succeeds sets FDone without FError.
        FDone = true;
        FContext.stop();
      };
      if (FSecure)
        bhttp::async_read(*FSecure, FBuffer, FParser, body);
      else
        bhttp::async_read(FStream, FBuffer, FParser, body);
    };
    if (FSecure)
      bhttp::async_read_header(*FSecure, FBuffer, FParser, header);
    else
      bhttp::async_read_header(FStream, FBuffer, FParser, header);
  }

  // Maps the read errors to messages: size first, then the stream's expiry, then anything else
  // with Beast's own text.
  void Failed(beast::error_code ec) {
    if (ec == bhttp::error::body_limit)
      return Stop("the answer is larger than " + std::to_string(FSettings.MaxAnswerBytes) +
                  " bytes");
    if (ec == beast::error::timeout)
      return Stop("no answer within " + std::to_string(FSettings.Timeout.count()) + " ms");
    Stop("no HTTP answer: " + ec.message());
  }

  const THttpUrl& FUrl;
  std::string_view FText;
  const THttpClientSettings& FSettings;
  bhttp::request<bhttp::string_body> FRequest;
  asio::io_context FContext;
  beast::tcp_stream FStream;
  std::optional<asio::ssl::context> FTls;
  std::optional<beast::ssl_stream<beast::tcp_stream>> FSecure;
  std::vector<tcp::endpoint> FEndpoints;
  beast::flat_buffer FBuffer;
  bhttp::response_parser<bhttp::string_body> FParser;
  TClock::time_point FDeadline;
  bool FDone = false;
  std::optional<std::string> FError;
};

} // namespace

THttpUrl THttpUrl::Parse(std::string_view url) {
  THttpUrl parts;
  const std::size_t schemeEnd = url.find("://");
  const std::string scheme =
      schemeEnd == std::string_view::npos ? std::string() : std::string(url.substr(0, schemeEnd));
  if (text::EqualsIgnoreCase(scheme, "https"))
    parts.Tls = true;
  else if (!text::EqualsIgnoreCase(scheme, "http"))
    throw EHttpClientError(std::string(url) + ": only http and https URLs are fetched");
  std::string_view rest = url.substr(schemeEnd + 3);
  const std::size_t pathStart = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, pathStart);
  std::string_view target = pathStart == std::string_view::npos ? "" : rest.substr(pathStart);
  target = target.substr(0, target.find('#'));
  parts.Target =
      target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  // An '@' anywhere in the authority is refused.
  if (authority.find('@') != std::string_view::npos)
    throw EHttpClientError(std::string(url) + ": a URL with user information is not fetched");
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos)
      throw EHttpClientError(std::string(url) + ": an IPv6 address without its ']'");
    parts.Host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        throw EHttpClientError(std::string(url) + ": text after the host");
      port = after.substr(1);
    }
  } else {
    // Without brackets the first colon splits host from port, so a bare "::1" leaves an empty host
    // and is refused below.
    const std::size_t colon = authority.find(':');
    parts.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos)
      port = authority.substr(colon + 1);
  }
  if (parts.Host.empty())
    throw EHttpClientError(std::string(url) + ": the URL names no host");
  for (char c : parts.Target)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
      throw EHttpClientError(std::string(url) + ": blanks or control characters in the URL");
  if (port.empty()) {
    parts.Port = parts.Tls ? "443" : "80";
  } else {
    // from_chars takes digits only, with no sign or blanks, and all of port must be consumed.
    // "08080" gives 8080 and is written back as "8080", which keeps Fetch's default-port
    // comparison working.
    unsigned number = 0;
    const auto read = std::from_chars(port.data(), port.data() + port.size(), number);
    if (read.ec != std::errc() || read.ptr != port.data() + port.size() || number < 1 ||
        number > 65535)
      throw EHttpClientError(std::string(url) + ": the port is not a number from 1 to 65535");
    parts.Port = std::to_string(number);
  }
  return parts;
}

THttpClient::THttpClient(THttpClientSettings settings) : FSettings(std::move(settings)) {}

THttpAnswer THttpClient::Get(std::string_view url) const {
  return Fetch(url, false, {}, {});
}

THttpAnswer THttpClient::Post(std::string_view url, std::string_view contentType,
                              std::string_view body) const {
  return Fetch(url, true, contentType, body);
}

THttpAnswer THttpClient::Fetch(std::string_view url, bool post, std::string_view contentType,
                               std::string_view body) const {
  const THttpUrl parts = THttpUrl::Parse(url);
  bhttp::request<bhttp::string_body> request(post ? bhttp::verb::post : bhttp::verb::get,
                                             parts.Target, 11);
  // The port is left out of Host when it is the scheme's default, and IPv6 hosts get their
  // brackets back; Host "::1" with Port "8080" becomes "[::1]:8080".
  const bool defaultPort = parts.Port == (parts.Tls ? "443" : "80");
  const std::string host =
      (parts.Host.find(':') != std::string::npos ? "[" + parts.Host + "]" : parts.Host) +
      (defaultPort ? "" : ":" + parts.Port);
  request.set(bhttp::field::host, host);
  request.set(bhttp::field::user_agent, "ScrivanaLinkService");
  // Connection: close matches the one connection each request gets.
  request.set(bhttp::field::connection, "close");
  if (post) {
    request.set(bhttp::field::content_type, contentType);
    request.body() = std::string(body);
  }
  // prepare_payload sets the length fields from the body just set.
  request.prepare_payload();
  TExchange exchange(parts, url, FSettings, std::move(request));
  return exchange.Run();
}

} // namespace scrivana::http
