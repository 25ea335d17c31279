#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Letter case on the wire, in file names and in header texts: only the 26 ASCII letters fold,
// whatever the locale and whatever bytes follow (UTF-8 sequences compare byte for byte).
namespace scrivana::text {

constexpr char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ToUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i]))
      return false;
  return true;
}

constexpr bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

constexpr bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

inline std::string ToLowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = ToLowerAscii(c);
  return result;
}

inline std::string ToUpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = ToUpperAscii(c);
  return result;
}

} // namespace scrivana::text
