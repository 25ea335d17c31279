/*
 * Rasterises one page of a PDF with poppler's C++ interface. Render checks the bytes, the
 * resolution and the page number, then refuses a page whose crop box at the given dpi would exceed
 * the pixel limit. It renders to a BGR image. RenderPage reorders that image into an Rgb
 * TRasterImage, and RenderPageToPng hands its rows straight to the PNG encoder. poppler's error
 * messages are silenced once per process, before the first document loads.
 */
#include "platform/pdf/page_renderer.h"

#include "platform/image/png_codec.h"
#include "platform/pdf/pdf_error.h"
#include "platform/text/number_text.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace scrivana::pdf {
namespace {

void NoMessage(const std::string&, void*) {}

// poppler reports damage it works around on stderr; a service's log is not the place for it.
void QuietPoppler() {
  static std::once_flag once;
  // call_once installs the handler exactly once, even when several threads start rendering
  // together.
  std::call_once(once, [] { poppler::set_debug_error_function(NoMessage, nullptr); });
}

poppler::image Render(std::string_view pdfBytes, int page, double dpi, const TPdfLimits& limits) {
  // Input of only whitespace counts as Empty, just as no bytes do.
  if (pdfBytes.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos)
    throw EPdfError(TPdfErrorKind::Empty, "the document is empty");
  // Written as a negated range so that NaN fails too; the upper bound also keeps infinity out.
  if (!(dpi > 0 && dpi <= 2400))
    throw std::invalid_argument("a resolution of " + std::to_string(dpi) + " dpi");
  QuietPoppler();
  // poppler reads the bytes in place; they outlive the document, which ends in this function.
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(pdfBytes.data(), static_cast<int>(pdfBytes.size())));
  if (!document)
    throw EPdfError(TPdfErrorKind::Damaged, "not a readable PDF");
  if (document->is_locked())
    throw EPdfError(TPdfErrorKind::Protected, "the document is protected by a password");
  const int count = document->pages();
  // page counts from 1 while poppler counts from 0, hence page - 1 below.
  if (page < 1 || page > count)
    throw EPdfError(TPdfErrorKind::PageOutOfRange,
                    "page " + std::to_string(page) + " of " + std::to_string(count));
  std::unique_ptr<poppler::page> loaded(document->create_page(page - 1));
  if (!loaded)
    throw EPdfError(TPdfErrorKind::Damaged, "page " + std::to_string(page) + " does not read");
  // A page box is outside input: a few bytes can ask for a bitmap of gigabytes.
  const poppler::rectf box = loaded->page_rect(poppler::crop_box);
  // Pixels are the crop box in points scaled by dpi/72 on each side: a 595 by 842 point page at
  // 300 dpi is about 2479 by 3508, some 8.7 million pixels.
  const double pixels = box.width() * box.height() * (dpi / 72) * (dpi / 72);
  // Negated so that a NaN product from a broken box is refused as well.
  if (!(pixels <= limits.MaxRenderPixels))
    throw EPdfError(TPdfErrorKind::LimitExceeded,
                    "page " + std::to_string(page) + " is too large to render (" +
                        std::to_string(static_cast<long long>(box.width())) + " by " +
                        std::to_string(static_cast<long long>(box.height())) + " points at " +
                        text::ShortestText(dpi) + " dpi, more than " +
                        std::to_string(static_cast<long long>(limits.MaxRenderPixels)) +
                        " pixels)");
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  // Three bytes per pixel in blue, green, red order; both public functions rely on this layout.
  renderer.set_image_format(poppler::image::format_bgr24);
  poppler::image image = renderer.render_page(loaded.get(), dpi, dpi);
  // An invalid or zero-sized image means poppler could not draw the page.
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0)
    throw EPdfError(TPdfErrorKind::Damaged, "page " + std::to_string(page) + " does not render");
  return image;
}

} // namespace

TRasterImage RenderPage(std::string_view pdfBytes, int page, double dpi, const TPdfLimits& limits) {
  const poppler::image image = Render(pdfBytes, page, dpi, limits);
  TRasterImage result(image.width(), image.height(), TPixelFormat::Rgb);
  const char* data = image.const_data();
  // Source rows start bytes_per_row apart, which may be more than width * 3; each output row
  // starts at Pixel(0, y).
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(data) +
                      static_cast<std::size_t>(y) * image.bytes_per_row();
    std::uint8_t* out = result.Pixel(0, y);
    for (int x = 0; x < image.width(); ++x, row += 3, out += 3) {
      // Blue and red swap places: source bytes 10, 20, 30 become red 30, green 20, blue 10.
      out[0] = row[2];
      out[1] = row[1];
      out[2] = row[0];
    }
  }
  return result;
}

std::string RenderPageToPng(std::string_view pdfBytes, int page, double dpi,
                            const TPdfLimits& limits) {
  const poppler::image image = Render(pdfBytes, page, dpi, limits);
  // The BGR rows go to the encoder untouched, together with their row stride.
  return image::EncodePngRows(image.width(), image.height(), image::TPngLayout::Bgr,
                              reinterpret_cast<const std::uint8_t*>(image.const_data()),
                              static_cast<std::size_t>(image.bytes_per_row()), 1);
}

} // namespace scrivana::pdf
