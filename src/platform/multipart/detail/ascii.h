/*
 * Compares ASCII header text ignoring letter case and trims spaces and tabs; bytes outside A to Z
 * compare as they are, so UTF-8 bytes in a value pass through unchanged.
 */
#pragma once

#include <algorithm>
#include <string_view>

// Letter-case and blank handling of header texts, which are ASCII whatever bytes follow.
namespace scrivana::multipart::detail {

inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  // std::ranges::equal also compares lengths, so texts of different sizes are never equal.
  return std::ranges::equal(a, b, {}, LowerAscii, LowerAscii);
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

inline std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos)
    return {};
  // A non-blank was found above, so find_last_not_of cannot return npos here.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace scrivana::multipart::detail
