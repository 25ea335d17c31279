/*
 * Adapts image::DecodePng to the PDF toolkit's errors: an image error is rethrown as EPdfError of
 * kind InvalidImage with the same message.
 */
#include "platform/pdf/raster_image.h"

#include "platform/image/image_error.h"
#include "platform/pdf/pdf_error.h"

namespace scrivana::pdf {

TRasterImage DecodePng(std::string_view png) {
  try {
    return image::DecodePng(png);
  } catch (const image::EImageError& error) {
    throw EPdfError(TPdfErrorKind::InvalidImage, error.what());
  }
}

} // namespace scrivana::pdf
