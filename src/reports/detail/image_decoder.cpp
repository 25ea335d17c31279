#include "reports/detail/image_decoder.h"

#include "reports/report_engine.h"

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <string>

namespace scrivana::reports::detail {
namespace {

struct TPngReader {
  const std::string& Bytes;
  std::size_t Offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<TPngReader*>(closure);
  if (reader->Bytes.size() - reader->Offset < length)
    return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->Bytes.data() + reader->Offset, length);
  reader->Offset += length;
  return CAIRO_STATUS_SUCCESS;
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TSurface DecodePng(const std::string& bytes) {
  // The header gives the size: a huge one is refused before cairo allocates it.
  if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0)
    throw EReportRenderError("the PNG image cannot be decoded");
  const long long width = BigEndian32(bytes, 16);
  const long long height = BigEndian32(bytes, 20);
  if (width * height > MaxImagePixels)
    throw EReportRenderError("the PNG image is larger than " + std::to_string(MaxImagePixels) +
                             " pixels");
  TPngReader reader{bytes};
  TSurface surface(cairo_image_surface_create_from_png_stream(&ReadPng, &reader));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw EReportRenderError("the PNG image cannot be decoded");
  return surface;
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back into
// DecodeJpegInto, which holds no C++ object that a jump could skip.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  bool TooLarge = false;
};

void JpegErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
}
void JpegQuiet(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

// 0 on success, with *out a new surface; 1 when the data does not decode, 2 when too large.
int DecodeJpegInto(const unsigned char* data, unsigned long size, cairo_surface_t** out) {
  jpeg_decompress_struct info;
  TJpegError error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = &JpegErrorExit;
  error.Manager.emit_message = &JpegQuiet;
  error.Manager.output_message = &JpegNoOutput;
  cairo_surface_t* volatile surface = nullptr;
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    if (surface)
      cairo_surface_destroy(surface);
    return error.TooLarge ? 2 : 1;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  if (static_cast<long long>(info.image_width) * info.image_height > MaxImagePixels) {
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
    throw EReportRenderError("the JPEG image is larger than " + std::to_string(MaxImagePixels) +
                             " pixels");
  if (result != 0)
    throw EReportRenderError("the JPEG image cannot be decoded");
  TSurface surface(raw);
  // The PDF then holds the original file instead of the pixels compressed again.
  auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
  if (copy) {
    std::memcpy(copy, bytes.data(), bytes.size());
    if (cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG, copy, bytes.size(),
                                    &std::free, copy) != CAIRO_STATUS_SUCCESS)
      std::free(copy);
  }
  return surface;
}

} // namespace

TSurface DecodeImage(const TImage& image) {
  return image.Type == TImageType::Png ? DecodePng(image.Data) : DecodeJpeg(image.Data);
}

} // namespace scrivana::reports::detail
