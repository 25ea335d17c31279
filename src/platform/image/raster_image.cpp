/*
 * Holds the pixel buffer of TRasterImage, its format conversion and the PNG round trip. DecodePng
 * reads through libpng's simplified png_image interface. The header is read first, CheckImageSize
 * refuses it before any pixel memory is taken, and only then is the buffer sized and filled. Each
 * failure path frees the png_image before it throws. EncodePng maps the pixel format to a PNG
 * layout and hands the packed rows to EncodePngRows.
 */
#include "platform/image/raster_image.h"

#include "platform/image/image_error.h"
#include "platform/image/png_codec.h"

#include <png.h>
#include <stdexcept>

namespace scrivana::image {
namespace {

int ChannelsOf(TPixelFormat format) {
  switch (format) {
  case TPixelFormat::Grey:
    return 1;
  case TPixelFormat::GreyAlpha:
    return 2;
  case TPixelFormat::Rgb:
    return 3;
  case TPixelFormat::Rgba:
    return 4;
  }
  // Reached only for a value outside the enumeration; it falls back to the channel count of Rgb,
  // the default format.
  return 3;
}

bool IsColour(TPixelFormat format) {
  return format == TPixelFormat::Rgb || format == TPixelFormat::Rgba;
}

} // namespace

TRasterImage::TRasterImage(int width, int height, TPixelFormat format)
    : FWidth(width), FHeight(height), FFormat(format) {
  if (width < 0 || height < 0)
    throw std::invalid_argument("an image cannot have a negative size");
  // The buffer holds width × height × channels zero bytes; a 0-by-0 image is allowed here and has
  // an empty buffer.
  FPixels.assign(static_cast<std::size_t>(width) * height * ChannelsOf(format), 0);
}

int TRasterImage::Channels() const {
  return ChannelsOf(FFormat);
}

TRasterImage TRasterImage::Converted(TPixelFormat format) const {
  // The same format gives a plain copy.
  if (format == FFormat)
    return *this;
  TRasterImage result(FWidth, FHeight, format);
  const bool fromColour = IsColour(FFormat);
  const bool toColour = IsColour(format);
  const int fromChannels = Channels();
  const int toChannels = result.Channels();
  const std::size_t count = static_cast<std::size_t>(FWidth) * FHeight;
  const std::uint8_t* from = FPixels.data();
  std::uint8_t* to = result.FPixels.data();
  // Each pointer steps by its own format's channel count, so one pass walks both buffers in step.
  for (std::size_t i = 0; i < count; ++i, from += fromChannels, to += toChannels) {
    if (toColour) {
      to[0] = from[0];
      // Grey to colour repeats the grey byte in all three channels.
      to[1] = fromColour ? from[1] : from[0];
      to[2] = fromColour ? from[2] : from[0];
    } else {
      // The weights sum to 1000, and the added 500 rounds to nearest: (255, 0, 0) gives (76245 +
      // 500) / 1000 = 76, and white stays 255, so the result always fits a byte.
      to[0] = fromColour ? static_cast<std::uint8_t>(
                               (299 * from[0] + 587 * from[1] + 114 * from[2] + 500) / 1000)
                         : from[0];
    }
    if (result.HasAlpha())
      to[toChannels - 1] = HasAlpha() ? from[fromChannels - 1] : 255;
  }
  return result;
}

void CheckImageSize(long long width, long long height, const TImageLimits& limits) {
  // Tested before the limits so an empty image is NotAnImage rather than TooLarge, although Fits
  // would also refuse it.
  if (width < 1 || height < 1)
    throw EImageError(TImageErrorKind::NotAnImage, "an image without pixels");
  if (!limits.Fits(width, height))
    throw EImageError(TImageErrorKind::TooLarge,
                      "an image of " + std::to_string(width) + " by " + std::to_string(height) +
                          " pixels: at most " + std::to_string(limits.MaxPixels) + " pixels and " +
                          std::to_string(limits.MaxSide) + " each way");
}

TRasterImage DecodePng(std::string_view png, const TImageLimits& limits) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    const std::string reason = image.message;
    png_image_free(&image);
    throw EImageError(TImageErrorKind::NotAnImage, "not a PNG: " + reason);
  }
  try {
    // From here on png_image holds libpng memory, so every throw frees it first and then rethrows
    // the same exception.
    CheckImageSize(image.width, image.height, limits);
  } catch (...) {
    png_image_free(&image);
    throw;
  }
  const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  const TPixelFormat format = colour ? (alpha ? TPixelFormat::Rgba : TPixelFormat::Rgb)
                                     : (alpha ? TPixelFormat::GreyAlpha : TPixelFormat::Grey);
  // The format is rebuilt from just the colour and alpha flags, dropping any other flag the header
  // reported, so libpng delivers 8-bit channels in the order TRasterImage keeps for that format.
  image.format = (colour ? PNG_FORMAT_FLAG_COLOR : 0) | (alpha ? PNG_FORMAT_FLAG_ALPHA : 0);
  TRasterImage result;
  try {
    // CheckImageSize has already bounded each side by limits.MaxSide before these casts to int.
    result = TRasterImage(static_cast<int>(image.width), static_cast<int>(image.height), format);
  } catch (...) {
    png_image_free(&image);
    throw;
  }
  // A row stride of 0 lets libpng compute packed rows, which matches TRasterImage's layout.
  if (png_image_finish_read(&image, nullptr, result.Pixels().data(), 0, nullptr) == 0) {
    const std::string reason = image.message;
    png_image_free(&image);
    throw EImageError(TImageErrorKind::NotAnImage, "damaged PNG: " + reason);
  }
  return result;
}

std::string EncodePng(const TRasterImage& image, int compressionLevel) {
  TPngLayout layout = TPngLayout::Rgb;
  switch (image.Format()) {
  case TPixelFormat::Grey:
    layout = TPngLayout::Grey;
    break;
  case TPixelFormat::GreyAlpha:
    layout = TPngLayout::GreyAlpha;
    break;
  case TPixelFormat::Rgb:
    layout = TPngLayout::Rgb;
    break;
  case TPixelFormat::Rgba:
    layout = TPngLayout::Rgba;
    break;
  }
  // The stride is width × channels because the rows carry no padding.
  return EncodePngRows(image.Width(), image.Height(), layout, image.Pixels().data(),
                       static_cast<std::size_t>(image.Width()) * image.Channels(),
                       compressionLevel);
}

} // namespace scrivana::image
