#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace scrivana::pdf::detail {

enum class TPngLayout { Grey, GreyAlpha, Rgb, Rgba, Bgr };

// A PNG of height rows of width pixels, each row stride bytes apart from the one before, written
// into memory by libpng. Throws EPdfError (InvalidImage) when libpng fails.
std::string EncodePngRows(int width, int height, TPngLayout layout, const std::uint8_t* pixels,
                          std::size_t stride, int compressionLevel);

} // namespace scrivana::pdf::detail
