/*
 * Gives the millimetre size of a page as a viewer shows it, and parses "#rrggbb" colour text into
 * components from 0 to 1.
 */
#include "platform/pdf/geometry.h"

namespace scrivana::pdf {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace

double TPageGeometry::VisibleWidthMm() const {
  // At 90 or 270 the sides swap: a 595 by 842 point crop box turned 90 shows 842 points, about 297
  // mm, wide.
  return PointsToMm(Rotation % 180 == 0 ? CropBox.Width() : CropBox.Height());
}

double TPageGeometry::VisibleHeightMm() const {
  return PointsToMm(Rotation % 180 == 0 ? CropBox.Height() : CropBox.Width());
}

std::optional<TRgbColour> TRgbColour::FromHex(std::string_view text) {
  if (text.size() != 7 || text[0] != '#')
    return std::nullopt;
  double components[3];
  for (int i = 0; i < 3; ++i) {
    const int high = HexDigit(text[1 + 2 * i]);
    const int low = HexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0)
      return std::nullopt;
    // Each digit pair scales 00..ff to 0..1: "#ff8000" gives 1, 128/255 (about 0.502) and 0.
    components[i] = (high * 16 + low) / 255.0;
  }
  return TRgbColour{components[0], components[1], components[2]};
}

} // namespace scrivana::pdf
