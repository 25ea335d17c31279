/*
 * Checks that TDateTime, a day count whose fraction is the time of day, writes ISO 8601 text and
 * reads it back. Day 0 writes as empty text. A value with no fraction writes the date only, and a
 * value under one day writes the time only. Parsing is checked against the forms ToIso writes and
 * against the shapes it refuses.
 */
#include "platform/json/date_time.h"

#include <gtest/gtest.h>

namespace scrivana::json {
namespace {

TEST(DateTimeTest, IsoTextGivesDateOnlyTimeOnlyBothOrNothing) {
  // Midnight of that date. The cases add the time of day to it: +0.5 is 12:00:00, and +0.75 +
  // 1/86400 is 18:00 plus one second.
  const double birthday = TDateTime::FromDate(1977, 7, 24).Days();
  struct TCase {
    double days;
    const char* text;
  };
  // Day 1 is 1899-12-31, so counting starts at 1899-12-30. For -1.25 the whole part picks the day
  // (-1, 1899-12-29) and the fraction is read as a positive quarter day (06:00), not as a step
  // back from midnight.
  const TCase cases[] = {
      {0, ""},
      {birthday, "1977-07-24"},
      {birthday + 0.5, "1977-07-24T12:00:00"},
      {birthday + 0.75 + 1.0 / 86400, "1977-07-24T18:00:01"},
      {0.5, "T12:00:00"},
      {1, "1899-12-31"},
      {-1.25, "1899-12-29T06:00:00"},
      // Half a millisecond before midnight rounds into the next day.
      {birthday + 1 - 0.4 / 86400000, "1977-07-25"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TDateTime(c.days).ToIso(), c.text);
  }
}

TEST(DateTimeTest, ParsesTheIsoFormsItWritesAndRefusesTheRest) {
  const double march = TDateTime::FromDate(2024, 3, 1).Days();
  struct TCase {
    const char* text;
    std::optional<double> days;
  };
  // Accepted forms: dashed or compact dates, a T or a blank before the time, optional seconds,
  // milliseconds and Z, and a time alone over day 0. Refused: impossible dates (no 29 February in
  // 2023), one-digit fields, a bare trailing T, hour 24, year 0 and any other layout.
  const TCase cases[] = {
      {"", 0.0},
      {"2024-03-01", march},
      {"20240301", march},
      {"2024-03-01T10:30", march + 10.5 / 24},
      {"2024-03-01T10:30:00", march + 10.5 / 24},
      {"2024-03-01 10:30:00.500Z", march + (10.5 * 3600 + 0.5) / 86400},
      {"T06:00:00", 0.25},
      {"06:00", 0.25},
      {"2024-02-29", TDateTime::FromDate(2024, 2, 29).Days()},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-3-1", std::nullopt},
      {"2024-03-01T", std::nullopt},
      {"2024-03-01T24:00:00", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"24/07/1977", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = TDateTime::TryParseIso(c.text);
    // Asserted first so that parsed is never dereferenced when it is empty.
    ASSERT_EQ(parsed.has_value(), c.days.has_value());
    if (c.days)
      EXPECT_NEAR(parsed->Days(), *c.days, 1e-9);
  }
}

TEST(DateTimeTest, WrittenTextReadsBackToTheSameSecond) {
  // Whole seconds with a zero last field, so the text, which carries no milliseconds, can give
  // back the same day count.
  const auto value = TDateTime::TryEncode({2031, 12, 31, 23, 59, 58, 0});
  ASSERT_TRUE(value);
  const auto back = TDateTime::TryParseIso(value->ToIso());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ToIso(), "2031-12-31T23:59:58");
  EXPECT_NEAR(back->Days(), value->Days(), 1e-9);
}

} // namespace
} // namespace scrivana::json
