#pragma once

#include "reports/report_template.h"

#include <cairo.h>
#include <memory>

namespace scrivana::reports::detail {

struct TSurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using TSurface = std::unique_ptr<cairo_surface_t, TSurfaceDeleter>;

// Images larger than this many pixels are refused rather than decoded.
inline constexpr long long MaxImagePixels = 40'000'000;

// The image as a cairo image surface. A JPEG also carries its file as the surface's JPEG mime
// data, so a PDF embeds it unchanged. Throws EReportRenderError for data that does not decode.
TSurface DecodeImage(const TImage& image);

} // namespace scrivana::reports::detail
