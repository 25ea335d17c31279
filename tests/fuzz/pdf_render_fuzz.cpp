// Libraries: platform_pdf
// Page images of hostile PDF bytes: an error kind or a PNG, never a crash.
#include "fuzz_support.h"
#include "platform/pdf/page_renderer.h"
#include "platform/pdf/pdf_error.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace scrivana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks the page, so that pages past the first are reached too.
  const int page = size == 0 ? 1 : 1 + data[0] % 4;
  try {
    const std::string png = pdf::RenderPageToPng(bytes, page);
    fuzz::Check(png.size() > 8 && png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0);
  } catch (const pdf::EPdfError&) {
  }
  return 0;
}
