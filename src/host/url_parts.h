#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivana {

// The URL convention of the file endpoints: "/" + root + "/" + endpoint + "/" + parts, each part
// running up to the next "/".

// The parts after "/" + root + "/" + endpoint + "/" in target (letter case of root and endpoint
// ignored), not decoded and with any query text; nullopt when target does not start so.
std::optional<std::string_view> MatchSegment(std::string_view target, std::string_view root,
                                             std::string_view endpoint);

// Reads the parts of an endpoint URL in order. Reading past the last part gives empty parts.
class TUrlPartReader {
public:
  explicit TUrlPartReader(std::string_view parts) : FRest(parts) {}

  // Blanks skipped, then the leading decimal digits as a 32-bit number, the rest of the part
  // ignored; 0 when the part starts with no digit. A number too large for 32 bits reads as
  // 4294967295 (no SID or index has it) rather than wrapping round onto a real one.
  std::uint32_t NumberPart();
  // The part as sent, cut to maxLength bytes.
  std::string TextPart(std::size_t maxLength = 255);
  // The part URL-decoded after the cut to 255 bytes.
  std::string DeviceIdPart();
  // What has not been read, from the start of the next part.
  std::string_view Rest() const { return FRest; }

private:
  std::string_view NextPart();
  std::string_view FRest;
};

} // namespace scrivana
