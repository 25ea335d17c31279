#pragma once

#include "platform/rest/rest_types.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Reading the texts of a request: JSON bodies and arguments, whole numbers.
namespace scrivana::rest::detail {

inline constexpr int MaxJsonDepth = 512;
inline constexpr std::string_view TooDeepText = "Malformed JSON: nested deeper than 512 levels";
inline constexpr std::string_view NumberOutOfRangeText = "Malformed JSON: a number is out of range";

inline std::string MalformedJsonText(std::size_t byte) {
  return "Malformed JSON at byte " + std::to_string(byte);
}

// nlohmann's parser with a nesting limit, so that a hostile body cannot exhaust the stack of
// code that walks the value recursively later. Throws EArgumentError for text that is not JSON.
template <class TJson = nlohmann::json> TJson ParseJson(std::string_view text) {
  try {
    return TJson::parse(text.begin(), text.end(),
                        [](int depth, typename TJson::parse_event_t, TJson&) {
                          if (depth > MaxJsonDepth)
                            throw EArgumentError(std::string(TooDeepText));
                          return true;
                        });
  } catch (const typename TJson::parse_error& e) {
    throw EArgumentError(MalformedJsonText(e.byte));
  } catch (const typename TJson::out_of_range&) {
    // Valid JSON text, but a number too large for a double (1e999).
    throw EArgumentError(std::string(NumberOutOfRangeText));
  }
}

// The whole text as a decimal number of that type; nothing for a sign it cannot hold, another
// character or a value out of range.
template <class TNumber> std::optional<TNumber> ParseWholeNumber(std::string_view text) {
  TNumber value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

} // namespace scrivana::rest::detail
