/*
 * Makes small image files in memory for tests, as two vertical halves of different colours given
 * as 0xRRGGBB. MakePng fills a cairo RGB24 surface pixel by pixel and streams the PNG into a
 * string. MakeJpeg feeds libjpeg one RGB row at a time into a memory destination, then copies the
 * result into a string.
 */
#include "reports/test_images.h"

#include <cairo.h>
#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace scrivana::test {
namespace {

// With width 5, width / 2 is 2, so columns 0 and 1 take left and columns 2 to 4 take right: an odd
// middle column goes to the right half.
std::uint32_t ColourAt(int x, int width, std::uint32_t left, std::uint32_t right) {
  return x < width / 2 ? left : right;
}

// Cairo's write callback. The closure is the string being built, and each chunk is appended, so
// the string ends up holding the whole file.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

} // namespace

std::string MakePng(int width, int height, std::uint32_t left, std::uint32_t right) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // The flush comes before writing the pixel memory directly, and mark_dirty after it. Between
  // them, cairo's own view of the surface stays consistent.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = ColourAt(x, width, left, right);
  cairo_surface_mark_dirty(surface);
  std::string bytes;
  cairo_surface_write_to_png_stream(surface, &Append, &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

std::string MakeJpeg(int width, int height, std::uint32_t left, std::uint32_t right) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer and sets size when compression finishes. The bytes are
  // copied out and the buffer freed at the end.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  while (info.next_scanline < info.image_height) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t colour = ColourAt(x, width, left, right);
      // This splits the colour into R, G and B bytes: 0x0B3D66 gives 0x0B, 0x3D and 0x66.
      row[x * 3] = static_cast<unsigned char>(colour >> 16);
      row[x * 3 + 1] = static_cast<unsigned char>(colour >> 8);
      row[x * 3 + 2] = static_cast<unsigned char>(colour);
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

} // namespace scrivana::test
