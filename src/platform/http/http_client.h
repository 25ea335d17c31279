#pragma once

#include "platform/errors/service_error.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace scrivana::http {

// An outgoing request that did not get an answer: a URL that is not http or https, a host that
// does not resolve or connect, a certificate that does not verify, an answer that is too big or
// does not come in time, or one that is not HTTP. The message says which, naming the URL.
class EHttpClientError : public EServiceError {
public:
  explicit EHttpClientError(const std::string& message)
      : EServiceError("EHttpClientError", message) {}
};

struct THttpClientSettings {
  // From connecting to the last byte of the answer, name lookup included.
  std::chrono::milliseconds Timeout{5000};
  // The answer's body; a longer one fails the call.
  std::size_t MaxAnswerBytes = 1 << 20;
  // PEM certificates that https servers are verified against; the system's store when empty.
  std::filesystem::path CAFile;
};

struct THttpAnswer {
  int Status = 0;
  std::string ContentType; // as the server sent it, "" when absent
  std::string Body;
};

// The parts of an http or https URL. Throws EHttpClientError for any other scheme, a URL
// without a host, user information or a port outside 1-65535.
struct THttpUrl {
  bool Tls = false;
  std::string Host;   // without the brackets of an IPv6 address
  std::string Port;   // "80" or "443" when the URL has none
  std::string Target; // path and query, "/" when the URL has none
  static THttpUrl Parse(std::string_view url);
};

// The service's one way out: a blocking HTTP/1.1 client, one connection per request, no
// redirects followed (a 3xx is an answer like any other), https certificates verified with the
// host name. Any number of threads may fetch at once; a client holds only its settings.
class THttpClient {
public:
  explicit THttpClient(THttpClientSettings settings = {});

  // GET url. Throws EHttpClientError when no whole answer comes within the limits.
  THttpAnswer Get(std::string_view url) const;
  // POST body with contentType to url; as Get.
  THttpAnswer Post(std::string_view url, std::string_view contentType, std::string_view body) const;

  const THttpClientSettings& Settings() const { return FSettings; }

private:
  THttpAnswer Fetch(std::string_view url, bool post, std::string_view contentType,
                    std::string_view body) const;
  THttpClientSettings FSettings;
};

} // namespace scrivana::http
