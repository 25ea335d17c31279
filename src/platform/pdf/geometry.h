#pragma once

#include <optional>
#include <string_view>

namespace scrivana::pdf {

// Points (1/72 inch) per millimetre.
inline constexpr double PointsPerMm = 72.0 / 25.4;

constexpr double MmToPoints(double mm) {
  return mm * PointsPerMm;
}
constexpr double PointsToMm(double points) {
  return points / PointsPerMm;
}
// The size in millimetres of pixels at dpi dots per inch.
constexpr double PixelsToMm(double pixels, double dpi) {
  return pixels * 25.4 / dpi;
}

// A point in millimetres from the top-left corner of a page or canvas, y growing downwards.
struct TMmPoint {
  double X = 0;
  double Y = 0;
};

// A rectangle in millimetres: its top-left corner from the top-left corner of the page or canvas
// (y growing downwards), then its width and height.
struct TMmRect {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
};

// A rectangle in PDF user space as a page dictionary stores it: points, origin wherever the
// document puts it (often, but not always, the bottom-left corner), y growing upwards. Always
// normalised: Left <= Right, Bottom <= Top.
struct TPdfRect {
  double Left = 0;
  double Bottom = 0;
  double Right = 0;
  double Top = 0;
  double Width() const { return Right - Left; }
  double Height() const { return Top - Bottom; }
};

// The five boxes and the rotation of one page. Boxes a page does not set have their defaults:
// the crop box is the media box, the bleed, trim and art boxes are the crop box. The crop box is
// the part of the page's own that lies on the media box, as viewers show it.
struct TPageGeometry {
  TPdfRect MediaBox;
  TPdfRect CropBox;
  TPdfRect BleedBox;
  TPdfRect TrimBox;
  TPdfRect ArtBox;
  int Rotation = 0; // clockwise when shown: 0, 90, 180 or 270

  // The size of the page as a viewer shows it: the crop box, its sides swapped at 90 and 270.
  // Millimetre positions on a page (TMmRect) are measured in this area from its top-left corner.
  double VisibleWidthMm() const;
  double VisibleHeightMm() const;
};

// A colour with red, green and blue from 0 to 1.
struct TRgbColour {
  double Red = 0;
  double Green = 0;
  double Blue = 0;

  // "#rrggbb" (hexadecimal digits of either case); nullopt for anything else.
  static std::optional<TRgbColour> FromHex(std::string_view text);
};

inline constexpr TRgbColour Black{0, 0, 0};
inline constexpr TRgbColour White{1, 1, 1};

} // namespace scrivana::pdf
