#pragma once

#include "platform/pdf/pdf_limits.h"
#include "platform/pdf/raster_image.h"

#include <string>
#include <string_view>

namespace scrivana::pdf {

// Page page (from 1) of the PDF in pdfBytes as a bitmap (Rgb, on white) at dpi dots per inch,
// rendered with poppler: the crop box, the page's rotation applied, one pixel per point at 72
// dpi. Each call reads the document anew and shares nothing with other calls, so any number of
// threads may render at once. Throws EPdfError: Empty, Damaged, Protected (a document that needs
// a password to open), PageOutOfRange, LimitExceeded for a page that would take more than
// limits.MaxRenderPixels (refused, not scaled down: one pixel stays one point at 72 dpi).
TRasterImage RenderPage(std::string_view pdfBytes, int page, double dpi = 72,
                        const TPdfLimits& limits = {});

// The same as PNG bytes, encoded in memory.
std::string RenderPageToPng(std::string_view pdfBytes, int page, double dpi = 72,
                            const TPdfLimits& limits = {});

} // namespace scrivana::pdf
