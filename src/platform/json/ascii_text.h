#pragma once

#include <string>
#include <string_view>

namespace scrivana::json {

// Letter-case rules of the wire: only the ASCII letters fold, whatever the locale.
constexpr char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
constexpr char ToUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i]))
      return false;
  return true;
}

inline std::string ToLowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = ToLowerAscii(c);
  return result;
}

} // namespace scrivana::json
