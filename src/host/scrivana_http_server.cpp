/*
 * Wraps the REST server for the HTTP listener. Handle is what the listener calls: it copies the
 * request into a log record, lets Request answer, then adds the response and appends the record,
 * whether Request returned or threw.
 */
#include "host/scrivana_http_server.h"

#include "host/failure_log.h"
#include "platform/store/object_store.h"
#include "platform/text/ascii_text.h"

#include <charconv>
#include <optional>

namespace scrivana {

namespace {

const std::string JsonContentType = "application/json; charset=UTF-8";

struct TField {
  std::string_view Name;
  std::string_view Value;
};

// Sent before Access-Control-Allow-Origin, in this order.
constexpr TField CorsFields[] = {
    {"Access-Control-Allow-Methods", "POST, PUT, GET, DELETE, LOCK, OPTIONS"},
    {"Access-Control-Max-Age", "1728000"},
    {"Access-Control-Expose-Headers", "content-length,location,server-internalstate"},
};
constexpr std::string_view AllowOriginField = "Access-Control-Allow-Origin";

// "CacheControl" is no standard field: older tablets look for it.
constexpr TField NoCacheFields[] = {
    {"CacheControl", "no-cache"},
    {"Cache-Control", "no-cache"},
    {"Pragma", "no-cache"},
    {"Expires", "-1"},
};

// Reads the text of the exception in flight by rethrowing it, so it may only be called inside a
// catch block; outside one, the bare throw ends the program.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void AddCors(http::THttpHeaders& headers, std::string_view allowedOrigin) {
  for (const TField& field : CorsFields) {
    headers.Add(field.Name, field.Value);
  }
  headers.Add(AllowOriginField, allowedOrigin);
}

} // namespace

// FServer is built last and receives *this, so the handler's other members are already set when it
// exists.
TScrivanaHttpServer::TScrivanaHttpServer(const rest::TRestServer& rest,
                                         std::unique_ptr<TRequestLog> log,
                                         std::string allowedOrigin, http::THttpLimits limits,
                                         const std::optional<http::TTlsFiles>& tls)
    : FRest(rest), FLog(std::move(log)), FAllowedOrigin(std::move(allowedOrigin)),
      FRootPath("/" + rest.Root()), FServer(*this, limits, tls) {}

TScrivanaHttpServer::~TScrivanaHttpServer() {
  FServer.Stop();
}

unsigned TScrivanaHttpServer::Request(const http::THttpRequest& request,
                                      http::THttpResponse& response) const {
  const std::string_view path = request.Path();
  // The root matches in any letter case, as the REST server's routing does.
  const bool inRoot = text::StartsWithIgnoreCase(path, FRootPath) &&
                      (path.size() == FRootPath.size() || path[FRootPath.size()] == '/');
  // With root path "/scrivana", both "/SCRIVANA" and "/scrivana/x" pass, but "/scrivanax" fails
  // because the character after the prefix must be a slash.
  if (!inRoot) {
    response.Status = 404;
    return response.Status;
  }
  // A preflight is answered here without reaching the REST server, echoing the headers the browser
  // asked to send.
  if (request.Method == "OPTIONS") {
    response.Status = 200;
    response.Headers.Add("Access-Control-Allow-Headers",
                         request.Header("Access-Control-Request-Headers"));
    AddCors(response.Headers, FAllowedOrigin);
    return response.Status;
  }

  FRest.Handle(request, response);
  // to_chars writes no terminator, so the view ends at the pointer it returns; 24 chars hold the
  // decimal text of any 64-bit integer.
  char changeCount[24];
  const auto end =
      std::to_chars(changeCount, changeCount + sizeof changeCount, FRest.Store().ChangeCount()).ptr;
  response.Headers.Add("Server-InternalState", std::string_view(changeCount, end - changeCount));
  if (!request.Header("Origin").empty()) {
    AddCors(response.Headers, FAllowedOrigin);
  }
  // This is an exact string match, so a JSON answer labelled without the charset, or any non-200
  // answer, gets none of these fields.
  if (response.Status == 200 && response.ContentType == JsonContentType) {
    for (const TField& field : NoCacheFields) {
      response.Headers.Add(field.Name, field.Value);
    }
  }
  return response.Status;
}

void TScrivanaHttpServer::Handle(const http::THttpRequest& request, http::THttpResponse& response) {
  // The record is built before Request runs, so the log holds the request as it was received even
  // when handling throws.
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
    // The whole response is reset, so no header or body set before the throw reaches the client.
    response = {};
    response.Status = 500;
    return;
  }
  if (record) {
    record->CopyResponse(response);
    LogRequest(*record, status);
  }
}

// Masking changes the record in place before ToJson, so the written element never holds the
// secrets.
void TScrivanaHttpServer::LogRequest(THttpServerRequestLogRecord& record, unsigned status) {
  MaskSecrets(FRest.Root(), record);
  FLog->Append(record.ToJson(status));
}

} // namespace scrivana
