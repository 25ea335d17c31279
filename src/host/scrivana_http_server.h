#pragma once

#include "host/request_log.h"
#include "platform/http/http_server.h"
#include "platform/rest/rest_server.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace scrivana {

// The HTTP front end of the link service, in front of the REST server:
// - a path outside "/" + root answers 404 without a body;
// - OPTIONS (a cross-origin preflight) answers 200 with the CORS headers;
// - every other answer carries "Server-InternalState: " + the store's change counter, and the
//   CORS headers when the request has an Origin;
// - a 200 answer of content type "application/json; charset=UTF-8" is marked not cacheable, with
//   the system's own "CacheControl: no-cache" line and the standard "Cache-Control: no-cache";
// - with a request log, every request is logged with its answer, secrets masked.
class TScrivanaHttpServer final : public http::IRequestHandler {
public:
  // rest must outlive the server. log is null when request logging is off. With tls the port
  // speaks HTTPS only; a certificate or key that does not load throws std::runtime_error here,
  // before anything listens.
  TScrivanaHttpServer(const rest::TRestServer& rest, std::unique_ptr<TRequestLog> log,
                      std::string allowedOrigin = "*", http::THttpLimits limits = {},
                      const std::optional<http::TTlsFiles>& tls = std::nullopt);
  ~TScrivanaHttpServer() override; // stops first

  // Throws std::runtime_error with the reason when the port cannot be had.
  void Listen(const std::string& address, std::uint16_t port) { FServer.Listen(address, port); }
  std::uint16_t Port() const { return FServer.Port(); }
  // No request is in progress when it returns.
  void Stop() { FServer.Stop(); }

  void Handle(const http::THttpRequest& request, http::THttpResponse& response) override;

private:
  // The answer for the request; the status is also in response.Status.
  unsigned Request(const http::THttpRequest& request, http::THttpResponse& response) const;
  void LogRequest(THttpServerRequestLogRecord& record, unsigned status);

  const rest::TRestServer& FRest;
  const std::unique_ptr<TRequestLog> FLog;
  const std::string FAllowedOrigin;
  const std::string FRootPath; // "/" + root
  http::THttpServer FServer;   // last: stopped before the members its workers use
};

} // namespace scrivana
