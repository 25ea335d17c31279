#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivana::test {

using THeaderList = std::vector<std::pair<std::string, std::string>>;

struct THttpAnswer {
  int Status = 0; // 0: no answer (connection refused, timeout)
  THeaderList Headers;
  std::string Body;

  // The first header of that name, letter case ignored; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// A keep-alive HTTP/1.1 client for 127.0.0.1:port that sends the target exactly as given.
class THttpTestClient {
public:
  explicit THttpTestClient(std::uint16_t port);
  // Over TLS: the server's certificate must be issued by a certificate of caFile (PEM) for
  // 127.0.0.1, or no request gets an answer.
  THttpTestClient(std::uint16_t port, const std::filesystem::path& caFile);
  ~THttpTestClient();
  THttpTestClient(const THttpTestClient&) = delete;
  THttpTestClient& operator=(const THttpTestClient&) = delete;

  THttpAnswer Send(std::string_view method, std::string_view target, std::string_view body = {},
                   const THeaderList& headers = {});
  THttpAnswer Get(std::string_view target, const THeaderList& headers = {}) {
    return Send("GET", target, {}, headers);
  }
  THttpAnswer Post(std::string_view target, std::string_view body,
                   const THeaderList& headers = {}) {
    return Send("POST", target, body, headers);
  }

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace scrivana::test
