/*
 * Checks the host formatting of currency values, which are held as integers scaled by ten
 * thousand, so 1028000 is 102.8. FormatCurrency drops trailing zeros and uses the given separator.
 * TryParseCurrency reads the same form back, rounds a fifth decimal half away from zero, and
 * refuses overflow, stray characters and a separator other than the one given. An empty host
 * separator is refused.
 */
#include "builtin/host_number_format.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace scrivana {
namespace {

TEST(HostNumberFormatTest, FormatCurrencyDropsTrailingZeros) {
  struct TCase {
    std::int64_t scaled;
    const char* separator;
    const char* text;
  };
  const TCase cases[] = {
      {1028000, ".", "102.8"},
      {1028000, ",", "102,8"},
      {0, ".", "0"},
      {30000, ".", "3"},
      {1, ".", "0.0001"},
      {-5000, ",", "-0,5"},
      {1234567, ".", "123.4567"},
      {std::numeric_limits<std::int64_t>::max(), ".", "922337203685477.5807"},
      {std::numeric_limits<std::int64_t>::min(), ".", "-922337203685477.5808"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatCurrency(json::TCurrency{c.scaled}, c.separator), c.text);
  }
}

TEST(HostNumberFormatTest, TryParseCurrencyReadsWhatFormatWrites) {
  struct TCase {
    const char* text;
    const char* separator;
    std::optional<std::int64_t> scaled;
  };
  const TCase cases[] = {
      {"102.8", ".", 1028000},
      {"102,8", ",", 1028000},
      {"102.8", ",", std::nullopt},
      {" 7 ", ".", 70000},
      {"+7", ".", 70000},
      {"-0.5", ".", -5000},
      {".5", ".", 5000},
      {"5.", ".", 50000},
      {"1.23455", ".", 12346},
      {"1.23454", ".", 12345},
      {"-1.23455", ".", -12346},
      {"922337203685477.5807", ".", std::numeric_limits<std::int64_t>::max()},
      {"922337203685477.5808", ".", std::nullopt},
      {"99999999999999999999", ".", std::nullopt},
      {"", ".", std::nullopt},
      {"-", ".", std::nullopt},
      {".", ".", std::nullopt},
      {"1e3", ".", std::nullopt},
      {"1,000.5", ".", std::nullopt},
      {"1.2.3", ".", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " with " + c.separator);
    const auto value = TryParseCurrency(c.text, c.separator);
    ASSERT_EQ(value.has_value(), c.scaled.has_value());
    if (value) {
      EXPECT_EQ(value->Scaled, *c.scaled);
    }
  }
}

TEST(HostNumberFormatTest, AnEmptySeparatorIsRefused) {
  EXPECT_THROW(SetHostDecimalSeparator(""), std::invalid_argument);
  // The refused call leaves the host separator as ".".
  EXPECT_EQ(HostDecimalSeparator(), ".");
}

} // namespace
} // namespace scrivana
