#pragma once

#include "common/bench_service.h"

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace scrivana::bench {

// An answer other than the one the call must give: a wrong status, a body that is not the
// expected JSON, or no answer at all.
class ECallFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TAnswer {
  int Status = 0; // 0: no answer
  std::string Body;
};

// One keep-alive connection to the service that times every call by its kind. Small writes go
// out at once (no Nagle delay), so a request sent in two writes is not held back by the
// server's delayed acknowledgement.
class TServiceClient {
public:
  explicit TServiceClient(std::uint16_t port);
  ~TServiceClient();
  TServiceClient(const TServiceClient&) = delete;
  TServiceClient& operator=(const TServiceClient&) = delete;

  // POSTs the arguments to "/scrivana/" + method as a JSON array and returns the "result" array
  // of a 200 answer; anything else throws ECallFailed.
  nlohmann::json Call(const std::string& kind, std::string_view method,
                      const nlohmann::json& arguments);
  // Sends the request and returns whatever came back (status 0 when nothing did).
  TAnswer Exchange(const std::string& kind, std::string_view verb, std::string_view target,
                   std::string_view body);
  // Sends the request and returns the answer when its status is the expected one; anything else
  // throws ECallFailed.
  TAnswer Send(const std::string& kind, std::string_view verb, std::string_view target,
               std::string_view body, int expectedStatus);

  std::map<std::string, TLatencies>& Latencies() { return FLatencies; }

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::map<std::string, TLatencies> FLatencies;
};

// A valid one-page PDF of about the given size: the page's content stream is padded with
// drawing operators that leave the page blank but whole.
std::string MakePdf(std::size_t approximateBytes);

// Registers the tablet guid, opens a session of one patient, uploads document as its document to
// sign contentId and binds the tablet to the session: what a signPDF or GetPage caller needs.
void PrepareSigningSession(TServiceClient& client, const std::string& guid,
                           const std::string& contentId, const std::string& document);

} // namespace scrivana::bench
