/*
 * Converts between json::TCurrency amounts and host-formatted text, and holds the process-wide
 * decimal separator. TCurrency is a signed count of ten-thousandths. The separator lives in a
 * function-local static, so it exists before any caller reads it. FormatCurrency writes the
 * integer part, then the four-digit fraction with its trailing zeros removed. TryParseCurrency
 * builds an unsigned magnitude digit by digit, checking it against the int64 limit at each step.
 */
#include "builtin/host_number_format.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace scrivana {

namespace {

std::string& Separator() {
  static std::string separator = ".";
  return separator;
}

// Ten-thousandths per unit: Scaled 1028000 is 102.8.
constexpr std::uint64_t Scale = 10000;

} // namespace

const std::string& HostDecimalSeparator() {
  return Separator();
}

void SetHostDecimalSeparator(std::string separator) {
  if (separator.empty())
    throw std::invalid_argument("the decimal separator is empty");
  Separator() = std::move(separator);
}

std::string FormatCurrency(json::TCurrency value, std::string_view decimalSeparator) {
  const bool negative = value.Scaled < 0;
  // Unsigned negation, so the smallest amount has a magnitude too.
  const std::uint64_t magnitude =
      negative ? 0 - std::uint64_t(value.Scaled) : std::uint64_t(value.Scaled);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / Scale);
  std::uint64_t fraction = magnitude % Scale;
  if (fraction != 0) {
    // Each trailing zero removed shortens the four-digit fraction; for 102.8 the fraction 8000
    // becomes 8 with digits 1.
    int digits = 4;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    std::string decimals = std::to_string(fraction);
    text += decimalSeparator;
    // This restores the leading zeros that to_string drops. For 0.05 the fraction 500 becomes 5
    // with digits 2, so one '0' is inserted, giving "0.05".
    text.append(std::size_t(digits) - decimals.size(), '0');
    text += decimals;
  }
  return text;
}

std::optional<json::TCurrency> TryParseCurrency(std::string_view text,
                                                std::string_view decimalSeparator) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The magnitude in ten-thousandths; the limit keeps the negation and the sign in range.
  const std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  std::uint64_t scaled = 0;
  int digits = 0, decimals = 0;
  bool inFraction = false, roundUp = false;
  while (!text.empty()) {
    const char c = text.front();
    if (c >= '0' && c <= '9') {
      ++digits;
      // Digits after the fourth decimal are counted but not accumulated; only the fifth decides
      // the rounding, and later ones are ignored.
      if (inFraction && decimals >= 4) {
        if (decimals++ == 4)
          roundUp = c >= '5';
      } else {
        if (inFraction)
          ++decimals;
        // Checked before multiplying, so scaled can never pass the int64 maximum.
        if (scaled > (limit - unsigned(c - '0')) / 10)
          return std::nullopt;
        scaled = scaled * 10 + unsigned(c - '0');
      }
      text.remove_prefix(1);
    } else if (!inFraction && !decimalSeparator.empty() && text.starts_with(decimalSeparator)) {
      inFraction = true;
      text.remove_prefix(decimalSeparator.size());
    } else {
      return std::nullopt;
    }
  }
  // Empty text, a lone sign or a lone separator has no digits and is refused.
  if (digits == 0)
    return std::nullopt;
  // Pads the value to four decimals: "3" scales to 30000 and "2.5" to 25000.
  for (int i = std::min(decimals, 4); i < 4; ++i) {
    if (scaled > limit / 10)
      return std::nullopt;
    scaled *= 10;
  }
  // Rounding is applied to the magnitude before the sign, which makes it half away from zero.
  if (roundUp && ++scaled > limit)
    return std::nullopt;
  return json::TCurrency{negative ? -std::int64_t(scaled) : std::int64_t(scaled)};
}

} // namespace scrivana
