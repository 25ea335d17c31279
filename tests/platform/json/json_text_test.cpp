/*
 * Checks the JSON text layer. FormatNumber gives the shortest general form with up to 15
 * significant digits and a point as the separator, whatever the locale. Dump keeps repeated member
 * names, and ParseText returns a discarded value for malformed text, invalid UTF-8 or nesting
 * beyond MaxDepth.
 */
#include "platform/json/json_text.h"
#include "platform/json/object_json.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <locale>

namespace scrivana::json {
namespace {

TEST(FormatNumberTest, ShortestGeneralFormUpToFifteenDigits) {
  struct TCase {
    double value;
    const char* text;
  };
  // Rounding to 15 digits writes 0.1 + 0.2 as 0.3 and 2/3 as ...667. Exponent form with a capital
  // E starts at 1e15 and below 0.00001. NaN and infinity both write as 0.
  const TCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {12.0, "12"},
      {12.5, "12.5"},
      {-12.5, "-12.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {100, "100"},
      {123456789012345.0, "123456789012345"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {1.5e15, "1.5E15"},
      {1e300, "1E300"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1E-6"},
      {-2.5e-7, "-2.5E-7"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatNumber(c.value), c.text);
  }
}

// A locale whose decimal separator is a comma, as regional settings may give.
struct TCommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(FormatNumberTest, DecimalSeparatorIsAPointWhateverTheGlobalLocale) {
  // The comma locale is installed globally and restored before any expectation runs, so later
  // tests see the earlier locale.
  const std::locale before = std::locale::global(std::locale(std::locale(), new TCommaPunct));
  const std::string text = FormatNumber(12.5);
  const std::string dumped = Dump(TJson{{"left", 12.5}});
  std::locale::global(before);
  EXPECT_EQ(text, "12.5");
  EXPECT_EQ(dumped, R"({"left":12.5})");
}

TEST(DumpTest, WritesFloatsInTheWireFormAndKeepsRepeatedMembers) {
  TJson object = TJson::object();
  // AppendMember adds a second "a" rather than replacing the first one, and Dump writes both in
  // insertion order.
  AppendMember(object, "a", 1.0);
  AppendMember(object, "a", "x\"y\n");
  AppendMember(object, "b", TJson::array({0.1 + 0.2, 7, true, nullptr}));
  EXPECT_EQ(Dump(object), R"({"a":1,"a":"x\"y\n","b":[0.3,7,true,null]})");
}

TEST(ParseTextTest, KeepsRepeatedNamesAndRefusesWhatIsNotJson) {
  const TJson parsed = ParseText(R"({"a":"1","b":{"c":2},"a":"3"})");
  ASSERT_TRUE(parsed.is_object());
  EXPECT_EQ(Dump(parsed), R"({"a":"1","b":{"c":2},"a":"3"})");

  // Refused cases: empty text, unclosed or incomplete values, a trailing comma, a 0xFF byte that
  // is not UTF-8, and two top-level values.
  for (const char* bad : {"", "{", R"({"a":})", "[1,]", "{\"a\":\"\xff\"}", "1 2"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(ParseText(bad).is_discarded());
  }
}

TEST(ParseTextTest, RefusesNestingDeeperThanTheLimit) {
  // Exactly MaxDepth nested arrays parse. One level more is discarded.
  const std::string accepted = std::string(MaxDepth, '[') + std::string(MaxDepth, ']');
  const std::string refused = std::string(MaxDepth + 1, '[') + std::string(MaxDepth + 1, ']');
  EXPECT_FALSE(ParseText(accepted).is_discarded());
  EXPECT_TRUE(ParseText(refused).is_discarded());
}

} // namespace
} // namespace scrivana::json
