#pragma once

#include <charconv>
#include <stdexcept>
#include <string>
#include <system_error>

namespace scrivana::text {

// The shortest text that reads back as value, as std::to_chars writes it without a format
// ("0.1", "1e+300", "-inf"): "." as the decimal point whatever the locale.
template <class TNumber> std::string ShortestText(TNumber value) {
  // The longest shortest form of a double is 24 characters.
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc())
    throw std::length_error("the text of a number does not fit its buffer");
  return std::string(buffer, end);
}

} // namespace scrivana::text
