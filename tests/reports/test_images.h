#pragma once

#include <cstdint>
#include <string>

// Small image files made with the real encoders (cairo for PNG, libjpeg for JPEG).
namespace scrivana::test {

// A width x height PNG, left half one colour, right half another (0xRRGGBB).
std::string MakePng(int width, int height, std::uint32_t left, std::uint32_t right);
std::string MakeJpeg(int width, int height, std::uint32_t left, std::uint32_t right);

} // namespace scrivana::test
