/*
 * Turns PNG or JPEG bytes into cairo image surfaces for drawing reports, mapping each decoding
 * failure to EReportRenderError. PNGs go through the platform decoder and are repacked into
 * cairo's premultiplied 32-bit pixels. JPEGs are decoded by libjpeg straight into the surface's
 * rows, with errors carried back by setjmp and longjmp, and the original bytes are attached as
 * JPEG mime data. Both paths take their size limit from image::TImageLimits.
 */
#include "reports/detail/image_decoder.h"

#include "platform/image/image_error.h"
#include "platform/image/raster_image.h"
#include "reports/report_engine.h"

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <new>
#include <string>

namespace scrivana::reports::detail {
namespace {

// Straight alpha as cairo's premultiplied native-endian words: ARGB32 when the image has
// transparency, RGB24 otherwise (cairo then embeds it in a PDF without a soft mask).
TSurface SurfaceOf(const image::TRasterImage& raster) {
  // Converted to RGBA so each pixel is four bytes in R, G, B, A order, whatever the source format.
  const image::TRasterImage rgba = raster.Converted(image::TPixelFormat::Rgba);
  TSurface surface(cairo_image_surface_create(
      raster.HasAlpha() ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, rgba.Width(), rgba.Height()));
  // cairo reports failure through the surface's status rather than a null pointer; running out of
  // memory stays std::bad_alloc.
  if (const cairo_status_t status = cairo_surface_status(surface.get());
      status != CAIRO_STATUS_SUCCESS) {
    if (status == CAIRO_STATUS_NO_MEMORY)
      throw std::bad_alloc();
    throw EReportRenderError("the PNG image cannot be decoded");
  }
  // Flush before writing the pixel data directly, and mark dirty after, as cairo requires for
  // direct access.
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // Rows are stride bytes apart, which may be more than four times the width.
  for (int y = 0; y < rgba.Height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < rgba.Width(); ++x) {
      const std::uint8_t* p = rgba.Pixel(x, y);
      const std::uint32_t a = p[3];
      // Rounds to nearest: a = 128 and c = 200 give (25600 + 127) / 255 = 100, while a = 255
      // leaves each channel as it is.
      auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = a << 24 | premultiply(p[0]) << 16 | premultiply(p[1]) << 8 | premultiply(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

TSurface DecodePng(const std::string& bytes) {
  try {
    return SurfaceOf(image::DecodePng(bytes));
  } catch (const image::EImageError& error) {
    // Only the TooLarge kind gets its own message; every other image error reads as undecodable.
    if (error.Kind() == image::TImageErrorKind::TooLarge)
      throw EReportRenderError("the PNG image is larger than " +
                               std::to_string(image::TImageLimits{}.MaxPixels) + " pixels");
    throw EReportRenderError("the PNG image cannot be decoded");
  }
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back into
// DecodeJpegInto, which holds no C++ object that a jump could skip.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  bool TooLarge = false;
};

// Replaces libjpeg's error exit: control jumps back to the setjmp in DecodeJpegInto and never
// returns into libjpeg.
void JpegErrorExit(j_common_ptr info) noexcept {
  std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
}
// Warnings and messages are dropped, so libjpeg prints nothing.
void JpegQuiet(j_common_ptr, int) noexcept {}
void JpegNoOutput(j_common_ptr) noexcept {}

// 0 on success, with *out a new surface; 1 when the data does not decode, 2 when too large.
int DecodeJpegInto(const unsigned char* data, unsigned long size, cairo_surface_t** out) {
  jpeg_decompress_struct info;
  TJpegError error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = &JpegErrorExit;
  error.Manager.emit_message = &JpegQuiet;
  error.Manager.output_message = &JpegNoOutput;
  // volatile because it is set after setjmp and read after a longjmp back; otherwise its value
  // there would be indeterminate.
  cairo_surface_t* volatile surface = nullptr;
  // Every failure lands here, from libjpeg or from the checks below: the decompressor and any
  // surface made so far are released, and the return code tells too large apart from undecodable.
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    if (surface)
      cairo_surface_destroy(surface);
    return error.TooLarge ? 2 : 1;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  // Checked once the header gives the size, before decompression starts or the surface is
  // allocated.
  if (!image::TImageLimits{}.Fits(info.image_width, info.image_height)) {
    error.TooLarge = true;
    std::longjmp(error.Jump, 1);
  }
  // cairo's RGB24 is a native-endian 32-bit word 0x00RRGGBB.
  info.out_color_space = std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
  jpeg_start_decompress(&info);
  surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(info.output_width),
                                       static_cast<int>(info.output_height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    std::longjmp(error.Jump, 1);
  cairo_surface_flush(surface);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // output_scanline advances with each row read, so each row lands at its own stride offset.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + static_cast<std::ptrdiff_t>(info.output_scanline) * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  cairo_surface_mark_dirty(surface);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  *out = surface;
  return 0;
}

TSurface DecodeJpeg(const std::string& bytes) {
  cairo_surface_t* raw = nullptr;
  const int result =
      DecodeJpegInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &raw);
  if (result == 2)
    throw EReportRenderError("the JPEG image is larger than " +
                             std::to_string(image::TImageLimits{}.MaxPixels) + " pixels");
  if (result != 0)
    throw EReportRenderError("the JPEG image cannot be decoded");
  TSurface surface(raw);
  // The PDF then holds the original file instead of the pixels compressed again.
  auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
  if (copy) {
    std::memcpy(copy, bytes.data(), bytes.size());
    // Data cairo refused has not been taken over, so it is freed here.
    if (cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG, copy, bytes.size(),
                                    &std::free, copy) != CAIRO_STATUS_SUCCESS)
      std::free(copy);
  }
  return surface;
}

} // namespace

// Any type other than Png is decoded as JPEG.
TSurface DecodeImage(const TImage& image) {
  return image.Type == TImageType::Png ? DecodePng(image.Data) : DecodeJpeg(image.Data);
}

} // namespace scrivana::reports::detail
