#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace scrivana::image {

enum class TPngLayout { Grey, GreyAlpha, Rgb, Rgba, Bgr };

// A PNG of height rows of width pixels, each row stride bytes apart from the one before, written
// into memory by libpng. Throws EImageError (NotAnImage) for an image without pixels or when
// libpng fails, and a failure to keep the bytes (std::bad_alloc) as it was.
std::string EncodePngRows(int width, int height, TPngLayout layout, const std::uint8_t* pixels,
                          std::size_t stride, int compressionLevel);

} // namespace scrivana::image
