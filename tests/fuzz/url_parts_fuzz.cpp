// Libraries: host platform_rest
// The request target of the file endpoints and its parts: the root and endpoint match, the
// number, text and device id parts, and URL decoding. Parts never read past the target, a text
// part keeps its length limit and decoding never grows a text.
#include "fuzz_support.h"
#include "host/url_parts.h"
#include "platform/rest/url_decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace scrivana;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string target(reinterpret_cast<const char*>(data), size);

  for (const bool plusAsBlank : {false, true}) {
    const std::string decoded = rest::UrlDecode(target, plusAsBlank);
    Check(decoded.size() <= target.size());
    if (target.find('%') == std::string::npos &&
        (!plusAsBlank || target.find('+') == std::string::npos))
      Check(decoded == target);
  }

  for (const std::string_view endpoint : {"contentFile", "signedPDF", "signPDF", "static"}) {
    const auto parts = MatchSegment(target, "scrivana", endpoint);
    if (!parts)
      continue;
    Check(target.size() == 1 + 8 + 1 + endpoint.size() + 1 + parts->size());
    Check(target.ends_with(*parts));

    TUrlPartReader reader(*parts);
    const std::uint32_t first = reader.NumberPart();
    const std::string second = reader.DeviceIdPart();
    const std::string third = reader.TextPart();
    Check(second.size() <= 255 && third.size() <= 255);
    Check(parts->ends_with(reader.Rest()));
    if (first == 0) {
      // A part starting with a digit other than 0 can never read as 0.
      const std::string_view head = parts->substr(0, parts->find('/'));
      const std::size_t digit = head.find_first_not_of(' ');
      Check(digit == std::string_view::npos || head[digit] < '1' || head[digit] > '9');
    }
  }
  return 0;
}
