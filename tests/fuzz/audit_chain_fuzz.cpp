// Libraries: audit
// A trail as --verify-audit reads it from a file: checking the chain never fails on any JSON, a
// break it names lies inside the list, and a list it accepts has each event's hash over its own
// content and each prev equal to the hash before it.
#include "audit/audit_trail.h"
#include "fuzz_support.h"
#include "platform/json/object_json.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace scrivana;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool tooDeep = false;
  const nlohmann::json events = nlohmann::json::parse(
      reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size,
      [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        tooDeep = tooDeep || depth > static_cast<int>(json::MaxDepth);
        return true;
      },
      false);
  if (tooDeep || events.is_discarded())
    return 0;
  const auto broken = audit::CheckChain(events);
  if (broken) {
    Check(!events.is_array() || broken->Index <= events.size());
    Check(!broken->Reason.empty());
    return 0;
  }
  Check(events.is_array());
  std::string previous(audit::ChainStart);
  for (const nlohmann::json& event : events) {
    Check(event.at("prev") == previous);
    Check(event.at("hash") == audit::EventHash(event));
    previous = event.at("hash").get<std::string>();
  }
  return 0;
}
