#pragma once

#include <string_view>

// The blanks around header names and values: spaces and tabs only.
namespace scrivana::multipart::detail {

inline std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace scrivana::multipart::detail
