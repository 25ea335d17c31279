#pragma once

#include "platform/image/raster_image.h"

#include <string>
#include <string_view>

// The bitmaps of the PDF toolkit are the platform's images (platform/image).
namespace scrivana::pdf {

using TPixelFormat = image::TPixelFormat;
using TRasterImage = image::TRasterImage;

// image::DecodePng with the platform's image limits. Throws EPdfError (InvalidImage) for bytes
// that are not a whole PNG and for an image the limits refuse.
TRasterImage DecodePng(std::string_view png);

using image::EncodePng;

} // namespace scrivana::pdf
