/*
 * Turns raw pair texts into typed values for the data tables' SetFromRaw overloads. Booleans are
 * strict and throw on bad text, while integers and dates are lenient and fall back to 0 or an
 * empty date.
 */
#include "builtin/detail/raw_fields.h"

#include "platform/text/ascii_text.h"

#include <charconv>
#include <cmath>

namespace scrivana::builtin_detail {

// Accepts "true" or "false" in any letter case, or any finite number with 0 meaning false; e.g.
// "2.5" gives true, and "", "yes" or "inf" throw.
bool ParseBoolean(std::string_view text) {
  if (text::EqualsIgnoreCase(text, "true"))
    return true;
  if (text::EqualsIgnoreCase(text, "false"))
    return false;
  double number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // from_chars also reads "nan" and "inf", which are no numbers to decide a yes or no.
  if (!text.empty() && error == std::errc() && stop == end && std::isfinite(number))
    return number != 0;
  throw json::EConvertError("'" + std::string(text) + "' is not a valid boolean value");
}

// Partial text such as "12a", a leading '+' or space, or a number outside 32 bits gives 0 rather
// than a prefix or a clamped value.
std::int32_t ParseInteger(std::string_view text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end ? value : 0;
}

// Text that is not ISO 8601 gives the empty date, which the report prints as nothing.
json::TDateTime ParseDateTime(std::string_view text) {
  return json::TDateTime::TryParseIso(text).value_or(json::TDateTime());
}

} // namespace scrivana::builtin_detail
