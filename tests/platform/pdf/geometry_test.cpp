/*
 * Checks hex colour parsing and the visible page size TPageGeometry reports under each rotation.
 */
#include "platform/pdf/geometry.h"

#include <gtest/gtest.h>

using namespace scrivana;

TEST(GeometryTest, ReadsColoursWrittenAsHashAndSixHexDigits) {
  struct TCase {
    std::string_view text;
    bool read;
    double red, green, blue;
  };
  // Only '#' followed by exactly six hex digits, in either case, is read. Each pair becomes a
  // channel divided by 255, so 0b gives 11 / 255 ≈ 0.043.
  const TCase cases[] = {
      {"#000000", true, 0, 0, 0},
      {"#FFffFF", true, 1, 1, 1},
      {"#0b3d66", true, 11 / 255.0, 61 / 255.0, 102 / 255.0},
      {"000000", false, 0, 0, 0},
      {"#12345", false, 0, 0, 0},
      {"#1234567", false, 0, 0, 0},
      {"#12345g", false, 0, 0, 0},
      {"# 12345", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto colour = pdf::TRgbColour::FromHex(c.text);
    ASSERT_EQ(colour.has_value(), c.read);
    if (colour) {
      EXPECT_DOUBLE_EQ(colour->Red, c.red);
      EXPECT_DOUBLE_EQ(colour->Green, c.green);
      EXPECT_DOUBLE_EQ(colour->Blue, c.blue);
    }
  }
}

TEST(GeometryTest, SwapsTheVisibleSidesOfPagesTurnedAQuarter) {
  pdf::TPageGeometry geometry;
  // The crop box starts at (100, 50) to show that only its size counts. A quarter or three-quarter
  // turn swaps width and height; half a turn does not.
  geometry.CropBox = {100, 50, 100 + pdf::MmToPoints(210), 50 + pdf::MmToPoints(297)};
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    geometry.Rotation = rotation;
    const bool turned = rotation % 180 != 0;
    EXPECT_NEAR(geometry.VisibleWidthMm(), turned ? 297 : 210, 1e-9);
    EXPECT_NEAR(geometry.VisibleHeightMm(), turned ? 210 : 297, 1e-9);
  }
}
