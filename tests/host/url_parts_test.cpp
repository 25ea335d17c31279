/*
 * Tests the two URL helpers: MatchSegment checks that a request target starts with a root and an
 * endpoint segment and returns what follows them. TUrlPartReader then takes that remainder one
 * slash-separated part at a time, as a clamped number, as raw text cut to a length limit, or as a
 * percent-decoded device id.
 */
#include "host/url_parts.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace scrivana {
namespace {

// Root and endpoint must each follow a single slash and end in a slash, with letter case ignored;
// the query stays in the returned rest, and "/scrivana/static/" matches with an empty rest while
// "/scrivana/static" does not.
TEST(UrlPartsTest, MatchSegmentNeedsRootEndpointAndTheirSlashes) {
  struct TCase {
    std::string target;
    std::optional<std::string> parts;
  };
  const TCase cases[] = {
      {"/scrivana/static/a/b.css", "a/b.css"},
      {"/SCRIVANA/Static/x?y=1", "x?y=1"},
      {"/scrivana/static/", ""},
      {"/scrivana/static", std::nullopt},
      {"/scrivana/staticx/a", std::nullopt},
      {"/scrivana//static/a", std::nullopt},
      {"scrivana/static/a", std::nullopt},
      {"/other/static/a", std::nullopt},
      {"", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target);
    const auto parts = MatchSegment(c.target, "scrivana", "static");
    EXPECT_EQ(parts ? std::optional<std::string>(*parts) : std::nullopt, c.parts);
  }
}

// Leading spaces are skipped and digits are read up to the first other character; no digits, a
// minus sign included, gives 0, and anything above 4294967295 clamps to that value. The whole part
// is consumed through its slash either way, so the next TextPart is "next".
TEST(UrlPartsTest, NumberPartsReadTheLeadingDigits) {
  struct TCase {
    std::string part;
    std::uint32_t value;
  };
  const TCase cases[] = {
      {"12", 12},
      {"  7", 7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-3", 0},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"99999999999999999999999", 4294967295u},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.part);
    const std::string parts = c.part + "/next";
    TUrlPartReader reader(parts);
    EXPECT_EQ(reader.NumberPart(), c.value);
    EXPECT_EQ(reader.TextPart(), "next");
  }
}

TEST(UrlPartsTest, TextPartsAreCutAndOnlyTheDeviceIdIsDecoded) {
  const std::string longPart(300, 'x');
  const std::string parts = "a%20b+c/" + longPart + "/%7Bid%7D+one%zz%4/rest/more";
  TUrlPartReader reader(parts);
  // TextPart does no decoding: %20 and + come back as written.
  EXPECT_EQ(reader.TextPart(), "a%20b+c");
  // The 300-character part is cut to its first 255.
  EXPECT_EQ(reader.TextPart(), std::string(255, 'x'));
  // DeviceIdPart decodes %XX and turns + into a space, leaving the bad %zz and the unfinished %4
  // as they are.
  EXPECT_EQ(reader.DeviceIdPart(), "{id} one%zz%4");
  // Rest does not consume, since the same parts are read again below.
  EXPECT_EQ(reader.Rest(), "rest/more");
  EXPECT_EQ(reader.TextPart(), "rest");
  EXPECT_EQ(reader.TextPart(), "more");
  // Past the last part, text reads as empty and a number as 0.
  EXPECT_EQ(reader.TextPart(), "");
  EXPECT_EQ(reader.NumberPart(), 0u);
}

} // namespace
} // namespace scrivana
