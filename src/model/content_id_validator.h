#pragma once

#include <string_view>

namespace scrivana {

// The pattern every content id must match as a whole; InvalidContentId quotes it.
inline constexpr std::string_view ContentIdPattern = "^(\\w|\\d|-|_)*$";

class TContentIdValidator {
public:
  // True when every character is an ASCII letter, an ASCII digit, "_" or "-" (the empty id too).
  static bool isValid(std::string_view aContentId);
};

} // namespace scrivana
