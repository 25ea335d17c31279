#include "platform/pdf/detail/png_codec.h"

#include "platform/pdf/pdf_error.h"

#include <csetjmp>
#include <png.h>

namespace scrivana::pdf::detail {
namespace {

void AppendToString(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void NoFlush(png_structp) {}

void NoWarning(png_structp, png_const_charp) {}

// Only plain C data lives in this frame: libpng leaves it by longjmp on an error, which would
// skip the destructors of C++ objects made between setjmp and the jump.
bool Write(int width, int height, TPngLayout layout, const std::uint8_t* pixels, std::size_t stride,
           int compressionLevel, std::string* output) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, NoWarning);
  if (png == nullptr)
    return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, output, AppendToString, NoFlush);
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
    throw EPdfError(TPdfErrorKind::InvalidImage, "an image without pixels cannot be a PNG");
  std::string output;
  output.reserve(static_cast<std::size_t>(width) * height / 4 + 1024);
  const int level = compressionLevel < 0 ? 0 : compressionLevel > 9 ? 9 : compressionLevel;
  if (!Write(width, height, layout, pixels, stride, level, &output))
    throw EPdfError(TPdfErrorKind::InvalidImage, "PNG encoding failed");
  return output;
}

} // namespace scrivana::pdf::detail
