#pragma once

#include "reports/report_template.h"

#include <cairo.h>
#include <memory>

namespace scrivana::reports::detail {

struct TSurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using TSurface = std::unique_ptr<cairo_surface_t, TSurfaceDeleter>;

// The image as a cairo image surface, decoded by the platform's decoders within their limits
// (image::TImageLimits: a larger image is refused before it is decoded). A JPEG also carries its
// file as the surface's JPEG mime data, so a PDF embeds it unchanged. Throws EReportRenderError for
// data that does not decode.
TSurface DecodeImage(const TImage& image);

} // namespace scrivana::reports::detail
