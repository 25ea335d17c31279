#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::image {

enum class TPixelFormat {
  Grey,      // one byte per pixel
  GreyAlpha, // grey, then alpha
  Rgb,       // red, green, blue
  Rgba,      // red, green, blue, alpha
};

// A bitmap in memory: rows from the top, each Width() * Channels() bytes with no padding, 8 bits
// per channel, alpha straight (not premultiplied), 0 transparent and 255 opaque.
class TRasterImage {
public:
  TRasterImage() = default;
  // All pixels zero (black, and transparent where there is alpha).
  TRasterImage(int width, int height, TPixelFormat format);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  TPixelFormat Format() const { return FFormat; }
  int Channels() const;
  bool HasAlpha() const {
    return FFormat == TPixelFormat::GreyAlpha || FFormat == TPixelFormat::Rgba;
  }

  std::vector<std::uint8_t>& Pixels() { return FPixels; }
  const std::vector<std::uint8_t>& Pixels() const { return FPixels; }
  // The first channel of pixel (x, y); the others follow it.
  std::uint8_t* Pixel(int x, int y) { return FPixels.data() + Offset(x, y); }
  const std::uint8_t* Pixel(int x, int y) const { return FPixels.data() + Offset(x, y); }

  // The same pixels in another format: grey is (299 R + 587 G + 114 B) / 1000, a colour from grey
  // repeats it, alpha is dropped or added as opaque.
  TRasterImage Converted(TPixelFormat format) const;

private:
  std::size_t Offset(int x, int y) const {
    return (static_cast<std::size_t>(y) * FWidth + x) * Channels();
  }
  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FFormat = TPixelFormat::Rgb;
  std::vector<std::uint8_t> FPixels;
};

// What an image taken from outside may be: every decoder (PNG here, JPEG in the report engine)
// checks the size its header declares against these before it takes any memory for pixels.
struct TImageLimits {
  // 40 million pixels are 160 MB as RGBA; a photograph of a form needs far fewer.
  long long MaxPixels = 40'000'000;
  // The side cairo draws at most.
  long long MaxSide = 32767;
  bool Fits(long long width, long long height) const {
    return width >= 1 && height >= 1 && width <= MaxSide && height <= MaxSide &&
           width * height <= MaxPixels;
  }
};

// Throws EImageError (TooLarge) when a width by height image does not fit limits, naming them.
void CheckImageSize(long long width, long long height, const TImageLimits& limits = {});

// The pixels of a PNG held in memory: palette and low bit depths are expanded, 16-bit channels
// cut to 8, a tRNS chunk becomes alpha; the format is Grey, GreyAlpha, Rgb or Rgba as the PNG
// has colour and transparency. Throws EImageError: NotAnImage for bytes that are not a whole PNG,
// TooLarge for an image limits refuse (checked before the pixels are decoded).
TRasterImage DecodePng(std::string_view png, const TImageLimits& limits = {});

// A PNG of image in memory, in its own format. compressionLevel is zlib's, 0 to 9; the default
// favours speed, as the images are sent once and thrown away.
std::string EncodePng(const TRasterImage& image, int compressionLevel = 1);

} // namespace scrivana::image
