#include "platform/pdf/raster_image.h"

#include "platform/pdf/detail/png_codec.h"
#include "platform/pdf/pdf_error.h"

#include <png.h>
#include <stdexcept>

namespace scrivana::pdf {
namespace {

constexpr int MaxSide = 16384;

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
  FPixels.assign(static_cast<std::size_t>(width) * height * ChannelsOf(format), 0);
}

int TRasterImage::Channels() const {
  return ChannelsOf(FFormat);
}

TRasterImage TRasterImage::Converted(TPixelFormat format) const {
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
  for (std::size_t i = 0; i < count; ++i, from += fromChannels, to += toChannels) {
    if (toColour) {
      to[0] = from[0];
      to[1] = fromColour ? from[1] : from[0];
      to[2] = fromColour ? from[2] : from[0];
    } else {
      to[0] = fromColour ? static_cast<std::uint8_t>(
                               (299 * from[0] + 587 * from[1] + 114 * from[2] + 500) / 1000)
                         : from[0];
    }
    if (result.HasAlpha())
      to[toChannels - 1] = HasAlpha() ? from[fromChannels - 1] : 255;
  }
  return result;
}

TRasterImage DecodePng(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    const std::string reason = image.message;
    png_image_free(&image);
    throw EPdfError(TPdfErrorKind::InvalidImage, "not a PNG: " + reason);
  }
  if (image.width == 0 || image.height == 0 || image.width > MaxSide || image.height > MaxSide) {
    png_image_free(&image);
    throw EPdfError(TPdfErrorKind::InvalidImage, "PNG of " + std::to_string(image.width) + " by " +
                                                     std::to_string(image.height) +
                                                     " pixels: at most " + std::to_string(MaxSide) +
                                                     " each way");
  }
  const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  const TPixelFormat format = colour ? (alpha ? TPixelFormat::Rgba : TPixelFormat::Rgb)
                                     : (alpha ? TPixelFormat::GreyAlpha : TPixelFormat::Grey);
  image.format = (colour ? PNG_FORMAT_FLAG_COLOR : 0) | (alpha ? PNG_FORMAT_FLAG_ALPHA : 0);
  TRasterImage result(static_cast<int>(image.width), static_cast<int>(image.height), format);
  if (png_image_finish_read(&image, nullptr, result.Pixels().data(), 0, nullptr) == 0) {
    const std::string reason = image.message;
    png_image_free(&image);
    throw EPdfError(TPdfErrorKind::InvalidImage, "damaged PNG: " + reason);
  }
  return result;
}

std::string EncodePng(const TRasterImage& image, int compressionLevel) {
  detail::TPngLayout layout = detail::TPngLayout::Rgb;
  switch (image.Format()) {
  case TPixelFormat::Grey:
    layout = detail::TPngLayout::Grey;
    break;
  case TPixelFormat::GreyAlpha:
    layout = detail::TPngLayout::GreyAlpha;
    break;
  case TPixelFormat::Rgb:
    layout = detail::TPngLayout::Rgb;
    break;
  case TPixelFormat::Rgba:
    layout = detail::TPngLayout::Rgba;
    break;
  }
  return detail::EncodePngRows(image.Width(), image.Height(), layout, image.Pixels().data(),
                               static_cast<std::size_t>(image.Width()) * image.Channels(),
                               compressionLevel);
}

} // namespace scrivana::pdf
