/*
 * Checks TFormatSettings, built from a Windows locale identifier. It gives the locale name, the
 * short date pattern and the separators, which FormatFloat and FormatDateTime then use.
 * FormatFloat patterns take up to three sections split by semicolons: positive, negative and zero.
 */
#include "platform/locale/format_settings.h"

#include <gtest/gtest.h>

namespace scrivana::locale {
namespace {

TEST(FormatSettingsTest, ALocaleIdentifierGivesItsConventions) {
  struct TCase {
    std::int32_t LocaleId;
    std::string Name;
    std::string ShortDate;
    std::string Decimal;
    std::string Thousands;
  };
  // Each identifier picks its own order and separators: 2057 gives day/month and a point, while
  // 1031 swaps the point and the comma.
  const TCase cases[] = {{2057, "en_GB", "dd/MM/y", ".", ","},
                         {1033, "en_US", "M/d/yy", ".", ","},
                         {1031, "de_DE", "dd.MM.yy", ",", "."},
                         {1043, "nl_NL", "dd-MM-y", ",", "."}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.LocaleId);
    const TFormatSettings settings = TFormatSettings::OfLocaleId(c.LocaleId);
    EXPECT_EQ(settings.LocaleName, c.Name);
    EXPECT_EQ(settings.ShortDatePattern, c.ShortDate);
    EXPECT_EQ(settings.DecimalSeparator, c.Decimal);
    EXPECT_EQ(settings.ThousandSeparator, c.Thousands);
  }
  // No identifier: the process's own locale, whatever the environment names.
  const TFormatSettings fallback = TFormatSettings::OfLocaleId(0);
  EXPECT_FALSE(fallback.LocaleName.empty());
  EXPECT_FALSE(fallback.ShortDatePattern.empty());
}

TEST(FormatSettingsTest, NumbersFollowTheirPatternsSections) {
  struct TCase {
    double Value;
    std::string Pattern;
    std::string Text;
  };
  // A negative value in its own section is written without a minus sign, so "(#,0.00)" gives
  // parentheses. The zero section is chosen after rounding: 0.004 at two decimals is 0.00, so
  // 'nil' is written. Quoted text is copied as it is, and an empty pattern gives a general form
  // that switches to an exponent at 1e21.
  const TCase cases[] = {
      {1234.5, "#,0.00;-#,0.00", "1,234.50"},
      {-1234.5, "#,0.00;-#,0.00", "-1,234.50"},
      {-1234.5, "#,0.00;(#,0.00)", "(1,234.50)"},
      {-2, "0.0", "-2.0"},
      {0, "#,0.00;-#,0.00", "0.00"},
      {0.004, "#,0.00;-#,0.00;'nil'", "nil"},
      {0, "#,0.00;-#,0.00;\"\"", ""},
      {2.345, "0.00", "2.35"}, // halves away from zero
      {-2.345, "0.00", "-2.35"},
      {0.5, "#.##", ".5"},
      {7, "000", "007"},
      {1234567, "#,##0", "1,234,567"},
      {1234567, "0", "1234567"},
      {12.5, "0.000 'GBP'", "12.500 GBP"},
      {12.5, "'£'0.00", "£12.50"},
      {12.5, "", "12.5"},
      {1e21, "", "1e+21"},
  };
  const TFormatSettings british = TFormatSettings::OfLocaleId(2057);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pattern);
    EXPECT_EQ(FormatFloat(c.Value, c.Pattern, british), c.Text);
  }
  const TFormatSettings german = TFormatSettings::OfLocaleId(1031);
  // The same pattern characters give the German separators: the comma in the pattern places the
  // grouping, and the output uses ".".
  EXPECT_EQ(FormatFloat(1234.5, "#,0.00", german), "1.234,50");
  EXPECT_EQ(FormatFloat(12.5, "", german), "12,5");
}

TEST(FormatSettingsTest, DatesFollowTheirPatternsInTheLocalesWords) {
  const double day = 42485.5; // 2016-04-25 12:00
  EXPECT_EQ(FormatDateTime(day, "dd/MM/yyyy HH:mm", TFormatSettings::OfLocaleId(2057)),
            "25/04/2016 12:00");
  EXPECT_EQ(FormatDateTime(day, "d MMMM y", TFormatSettings::OfLocaleId(2057)), "25 April 2016");
  // MMMM and EEEE give the locale's own words. The German month name here happens to match the
  // English one, so the weekday line is what shows the change of language.
  EXPECT_EQ(FormatDateTime(day, "d MMMM y", TFormatSettings::OfLocaleId(1031)), "25 April 2016");
  EXPECT_EQ(FormatDateTime(day, "EEEE", TFormatSettings::OfLocaleId(1031)), "Montag");
  // Day 28330 is 1977-07-24, the date used in the TDateTime tests.
  EXPECT_EQ(FormatDateTime(28330, "dd/MM/yyyy", TFormatSettings::OfLocaleId(2057)), "24/07/1977");
}

} // namespace
} // namespace scrivana::locale
