/*
 * Wraps an httplib client in a private implementation so tests can send requests to a loopback
 * server, plain or over TLS, and get back a status, headers and body. Send builds one request from
 * the given method, target, body and headers and copies the reply into a THttpAnswer. A failed
 * exchange yields Status 0 with no headers or body. Header lookups ignore letter case.
 */
#include "support/http_client.h"

#include <httplib.h>
#include <strings.h>

namespace scrivana::test {

namespace {

// Lengths are checked first, so strncasecmp compares whole names: "content-type" matches
// "Content-Type" but not "Content-Types".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::string THttpAnswer::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (SameName(key, name)) {
      return value;
    }
  }
  return {};
}

bool THttpAnswer::HasHeader(std::string_view name) const {
  for (const auto& header : Headers) {
    if (SameName(header.first, name)) {
      return true;
    }
  }
  return false;
}

struct THttpTestClient::TImpl {
  explicit TImpl(std::uint16_t port) : Client("127.0.0.1", port) { Configure(); }
  TImpl(std::uint16_t port, const std::filesystem::path& caFile)
      : Client("https://127.0.0.1:" + std::to_string(port)) {
    Client.set_ca_cert_path(caFile.string());
    Client.enable_server_certificate_verification(true);
    Configure();
  }
  void Configure() {
    // With encoding off, the target reaches the server byte for byte, so tests can send unusual or
    // malformed targets.
    Client.set_url_encode(false);
    Client.set_keep_alive(true);
    Client.set_connection_timeout(5);
    Client.set_read_timeout(30);
    Client.set_write_timeout(30);
  }
  httplib::Client Client;
};

THttpTestClient::THttpTestClient(std::uint16_t port) : FImpl(std::make_unique<TImpl>(port)) {}
THttpTestClient::THttpTestClient(std::uint16_t port, const std::filesystem::path& caFile)
    : FImpl(std::make_unique<TImpl>(port, caFile)) {}
THttpTestClient::~THttpTestClient() = default;

THttpAnswer THttpTestClient::Send(std::string_view method, std::string_view target,
                                  std::string_view body, const THeaderList& headers) {
  httplib::Request request;
  request.method = std::string(method);
  request.path = std::string(target);
  request.body = std::string(body);
  for (const auto& [name, value] : headers) {
    request.headers.emplace(name, value);
  }
  auto result = FImpl->Client.send(request);
  THttpAnswer answer;
  // No result means the connection, the TLS handshake or the exchange failed or timed out, so the
  // answer keeps Status 0.
  if (!result) {
    return answer;
  }
  answer.Status = result->status;
  answer.Body = result->body;
  for (const auto& header : result->headers) {
    answer.Headers.push_back(header);
  }
  return answer;
}

} // namespace scrivana::test
