#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility> // also for platform/http/http_server.cpp, where it must come before Asio
#include <vector>

namespace scrivana::http {

// One request as received. The target is kept exactly as sent (no decoding); each endpoint
// decodes only what it documents.
struct THttpRequest {
  std::string Method;                                       // the verb as received ("GET")
  std::string Target;                                       // path and query as received
  std::vector<std::pair<std::string, std::string>> Headers; // in the order received
  std::string Body;
  std::string RemoteAddress;

  // The first header of that name, letter case ignored; empty when absent.
  std::string_view Header(std::string_view name) const;
  // The header lines "Name: value" joined with CR LF, no trailing CR LF.
  std::string HeaderLines() const;
  std::string_view Path() const;  // the target up to "?"
  std::string_view Query() const; // the text after the first "?", empty when none
};

// One answer. ContentType is sent as "Content-Type" when not empty; CustomHeaders holds further
// header lines separated by CR LF (the "Content-Type: ..." line of a custom answer stays in it
// until the front end moves it to ContentType).
struct THttpResponse {
  unsigned Status = 0; // 0: not answered yet
  std::string ContentType;
  std::string CustomHeaders;
  std::string Body;
};

// Called once per request on one of the server's worker threads, several at once.
// Must not throw: the server answers 500 without a body when it does.
class IRequestHandler {
public:
  virtual ~IRequestHandler() = default;
  virtual void Handle(const THttpRequest& request, THttpResponse& response) = 0;
};

struct THttpLimits {
  std::size_t HeaderLimit = 64 * 1024;
  std::uint64_t BodyLimit = 64ull * 1024 * 1024; // over it: 413
  std::chrono::seconds ReadTimeout{30};
  std::chrono::seconds IdleTimeout{60};
  unsigned Threads = 32;
};

} // namespace scrivana::http
