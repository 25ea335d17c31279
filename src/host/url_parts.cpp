/*
 * Finds the slash-separated parts that follow "/root/endpoint/" in a request target and reads them
 * one at a time, as a number, as text or as a URL-decoded device id. MatchSegment returns what
 * follows the two segments, and a TUrlPartReader then takes that remainder apart from left to
 * right.
 */
#include "host/url_parts.h"

#include "platform/rest/url_decode.h"
#include "platform/text/ascii_text.h"

#include <limits>

namespace scrivana {

std::optional<std::string_view> MatchSegment(std::string_view target, std::string_view root,
                                             std::string_view endpoint) {
  if (target.empty() || target.front() != '/') {
    return std::nullopt;
  }
  target.remove_prefix(1);
  for (const std::string_view segment : {root, endpoint}) {
    // A slash must follow each segment directly, so "/scrivana/contentFileX/1" does not match
    // "contentFile", since "X" follows it.
    if (!text::StartsWithIgnoreCase(target, segment) || target.substr(segment.size(), 1) != "/") {
      return std::nullopt;
    }
    target.remove_prefix(segment.size() + 1);
  }
  return target;
}

std::string_view TUrlPartReader::NextPart() {
  const auto slash = FRest.find('/');
  const std::string_view part = FRest.substr(0, slash);
  FRest = slash == std::string_view::npos ? std::string_view() : FRest.substr(slash + 1);
  return part;
}

std::uint32_t TUrlPartReader::NumberPart() {
  std::string_view part = NextPart();
  while (!part.empty() && part.front() == ' ') {
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') {
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The check after every digit keeps the 64-bit value no larger than 4294967295 * 10 + 9, so it
    // never wraps, however long the part is.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::numeric_limits<std::uint32_t>::max();
    }
  }
  return static_cast<std::uint32_t>(value);
}

std::string TUrlPartReader::TextPart(std::size_t maxLength) {
  return std::string(NextPart().substr(0, maxLength));
}

std::string TUrlPartReader::DeviceIdPart() {
  return rest::UrlDecode(TextPart(), true);
}

} // namespace scrivana
