#include "host/scrivana_http_server.h"

#include "host/failure_log.h"
#include "platform/store/object_store.h"
#include "platform/text/ascii_text.h"

#include <optional>

namespace scrivana {

namespace {

const std::string JsonContentType = "application/json; charset=UTF-8";
const std::string CorsBlock =
    "Access-Control-Allow-Methods: POST, PUT, GET, DELETE, LOCK, OPTIONS\r\n"
    "Access-Control-Max-Age: 1728000\r\n"
    "Access-Control-Expose-Headers: content-length,location,server-internalstate\r\n"
    "Access-Control-Allow-Origin: ";
const std::string NoCache =
    "\r\nCacheControl: no-cache\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nExpires: -1";

std::string_view Trimmed(std::string_view text) {
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void AddHeaderLine(std::string& headers, std::string_view line) {
  if (!headers.empty() && headers.back() != '\n') {
    headers += "\r\n";
  }
  headers += line;
}

} // namespace

TScrivanaHttpServer::TScrivanaHttpServer(const rest::TRestServer& rest,
                                         std::unique_ptr<TRequestLog> log,
                                         std::string allowedOrigin, http::THttpLimits limits)
    : FRest(rest), FLog(std::move(log)), FAllowedOrigin(std::move(allowedOrigin)),
      FRootPath("/" + rest.Root()), FServer(*this, limits) {}

TScrivanaHttpServer::~TScrivanaHttpServer() {
  FServer.Stop();
}

unsigned TScrivanaHttpServer::Request(const http::THttpRequest& request,
                                      http::THttpResponse& response) const {
  const std::string_view path = request.Path();
  // The root matches in any letter case, as the REST server's routing does.
  const bool inRoot = text::StartsWithIgnoreCase(path, FRootPath) &&
                      (path.size() == FRootPath.size() || path[FRootPath.size()] == '/');
  if (!inRoot) {
    response.Status = 404;
    return response.Status;
  }
  if (request.Method == "OPTIONS") {
    response.Status = 200;
    response.CustomHeaders = "Access-Control-Allow-Headers: ";
    response.CustomHeaders.append(request.Header("Access-Control-Request-Headers"));
    response.CustomHeaders.append("\r\n").append(CorsBlock).append(FAllowedOrigin);
    return response.Status;
  }

  FRest.Handle(request, response);
  AddHeaderLine(response.CustomHeaders,
                "Server-InternalState: " + std::to_string(FRest.Store().ChangeCount()));
  if (!request.Header("Origin").empty()) {
    AddHeaderLine(response.CustomHeaders, CorsBlock + FAllowedOrigin);
  }
  if (response.Status == 200 && response.ContentType == JsonContentType) {
    std::string headers(Trimmed(response.CustomHeaders));
    headers += NoCache;
    response.CustomHeaders = Trimmed(headers);
  }
  return response.Status;
}

void TScrivanaHttpServer::Handle(const http::THttpRequest& request, http::THttpResponse& response) {
  std::optional<THttpServerRequestLogRecord> record;
  if (FLog) {
    record.emplace(request);
  }
  unsigned status = 0;
  try {
    status = Request(request, response);
  } catch (...) {
    // Logged with status 0 and whatever answer was set; the client gets a bare 500.
    ReportUnexpectedFailure(FRest.Root(), request, CurrentExceptionText());
    if (record) {
      record->CopyResponse(response);
      LogRequest(*record, 0);
    }
    response = {};
    response.Status = 500;
    return;
  }
  if (record) {
    record->CopyResponse(response);
    LogRequest(*record, status);
  }
}

void TScrivanaHttpServer::LogRequest(THttpServerRequestLogRecord& record, unsigned status) {
  MaskSecrets(FRest.Root(), record);
  FLog->Append(record.ToJson(status));
}

} // namespace scrivana
