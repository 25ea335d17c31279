#include "platform/image/png_codec.h"

#include "platform/capi/output_buffer.h"
#include "platform/image/image_error.h"

#include <csetjmp>
#include <png.h>

namespace scrivana::image {
namespace {

// No C++ object lives in these frames: png_error and png_longjmp leave them by longjmp.
void AppendToBuffer(png_structp png, png_bytep data, png_size_t size) noexcept {
  if (!static_cast<capi::TOutputBuffer*>(png_get_io_ptr(png))->Append(data, size))
    png_error(png, "the PNG could not be kept");
}

void NoFlush(png_structp) noexcept {}

void NoWarning(png_structp, png_const_charp) noexcept {}

// libpng's own handler also prints the message on stderr.
void QuietError(png_structp png, png_const_charp) noexcept {
  png_longjmp(png, 1);
}

// Only plain C data lives in this frame: libpng leaves it by longjmp on an error, which would
// skip the destructors of C++ objects made between setjmp and the jump.
bool Write(int width, int height, TPngLayout layout, const std::uint8_t* pixels, std::size_t stride,
           int compressionLevel, capi::TOutputBuffer* output) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, NoWarning);
  if (png == nullptr)
    return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, output, AppendToBuffer, NoFlush);
  int colourType = PNG_COLOR_TYPE_RGB;
  switch (layout) {
  case TPngLayout::Grey:
    colourType = PNG_COLOR_TYPE_GRAY;
    break;
  case TPngLayout::GreyAlpha:
    colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    break;
  case TPngLayout::Rgba:
    colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    break;
  case TPngLayout::Rgb:
  case TPngLayout::Bgr:
    break;
  }
  png_set_IHDR(png, info, width, height, 8, colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, compressionLevel);
  // Trying every filter on every row costs more than it saves on page images, which are mostly
  // flat colour; "up" alone does well on them.
  if (compressionLevel <= 3)
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  if (layout == TPngLayout::Bgr)
    png_set_bgr(png);
  for (int y = 0; y < height; ++y)
    png_write_row(png, pixels + static_cast<std::size_t>(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

std::string EncodePngRows(int width, int height, TPngLayout layout, const std::uint8_t* pixels,
                          std::size_t stride, int compressionLevel) {
  if (width <= 0 || height <= 0)
    throw EImageError(TImageErrorKind::NotAnImage, "an image without pixels cannot be a PNG");
  capi::TOutputBuffer output;
  output.Reserve(static_cast<std::size_t>(width) * height / 4 + 1024);
  const int level = compressionLevel < 0 ? 0 : compressionLevel > 9 ? 9 : compressionLevel;
  const bool written = Write(width, height, layout, pixels, stride, level, &output);
  // A write that failed says why itself (out of memory).
  if (output.Failed())
    output.Take();
  if (!written)
    throw EImageError(TImageErrorKind::NotAnImage, "PNG encoding failed");
  return output.Take();
}

} // namespace scrivana::image
