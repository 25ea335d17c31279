/*
 * Checks image::TRasterImage and the PNG codec: encoding and decoding round trips, format
 * conversion, refusal of bytes that are not a whole PNG, and the size limits. Decode errors are
 * told apart by EImageError::Kind. Encoded files are also shown to the system "file" tool. Chunk
 * and PngHeader build PNGs by hand whose header claims large sizes without pixel data. That shows
 * the size limits refuse an image before pixel memory would be taken.
 */
#include "platform/image/image_error.h"
#include "platform/image/png_codec.h"
#include "platform/image/raster_image.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace scrivana;
using image::TPixelFormat;

namespace {

// A 7x5 image whose bytes follow i*37+11 wrapped to 8 bits. Neighbouring bytes therefore differ,
// and a swapped channel, row or pixel would show in the comparison.
image::TRasterImage Pattern(TPixelFormat format) {
  image::TRasterImage image(7, 5, format);
  for (std::size_t i = 0; i < image.Pixels().size(); ++i)
    image.Pixels()[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return image;
}

} // namespace

TEST(RasterImageTest, EncodesPngsThatDecodeToTheSamePixels) {
  test::TTempFolder folder;
  struct TCase {
    TPixelFormat format;
    const char* fileSays;
  };
  const TCase cases[] = {{TPixelFormat::Grey, "8-bit grayscale"},
                         {TPixelFormat::GreyAlpha, "8-bit gray+alpha"},
                         {TPixelFormat::Rgb, "8-bit/color RGB"},
                         {TPixelFormat::Rgba, "8-bit/color RGBA"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fileSays);
    const image::TRasterImage image = Pattern(c.format);
    // Levels 0, 1 and 9 cover no compression, the fastest and the strongest. Each must decode to
    // the same format, size and bytes.
    for (int level : {0, 1, 9}) {
      const std::string png = image::EncodePng(image, level);
      // Every output must start with the eight-byte PNG signature.
      ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
      const image::TRasterImage back = image::DecodePng(png);
      EXPECT_EQ(back.Format(), c.format);
      EXPECT_EQ(back.Width(), 7);
      EXPECT_EQ(back.Height(), 5);
      EXPECT_EQ(back.Pixels(), image.Pixels());
    }
    folder.Write("image.png", image::EncodePng(image));
    // The "file" tool's description must name the matching bit depth and colour type.
    EXPECT_NE(test::RunTool("file", {(folder / "image.png").string()}).find(c.fileSays),
              std::string::npos);
  }
}

TEST(RasterImageTest, ConvertsBetweenFormats) {
  image::TRasterImage rgba(2, 1, TPixelFormat::Rgba);
  const std::uint8_t pixels[] = {255, 0, 0, 128, 10, 20, 30, 255};
  rgba.Pixels().assign(std::begin(pixels), std::end(pixels));
  // Red at alpha 128 becomes grey 76 and (10,20,30) becomes 18. That agrees with the common luma
  // weights: 0.299×255 ≈ 76 and 0.299×10 + 0.587×20 + 0.114×30 ≈ 18. Alpha carries over unchanged.
  EXPECT_EQ(rgba.Converted(TPixelFormat::GreyAlpha).Pixels(),
            (std::vector<std::uint8_t>{76, 128, 18, 255}));
  EXPECT_EQ(rgba.Converted(TPixelFormat::Rgb).Pixels(),
            (std::vector<std::uint8_t>{255, 0, 0, 10, 20, 30}));
  // Grey to Rgba copies the grey level into all three channels and sets alpha to 255, because Grey
  // has no alpha to carry.
  EXPECT_EQ(rgba.Converted(TPixelFormat::Grey).Converted(TPixelFormat::Rgba).Pixels(),
            (std::vector<std::uint8_t>{76, 76, 76, 255, 18, 18, 18, 255}));
}

TEST(RasterImageTest, RefusesBytesThatAreNotAWholePng) {
  const std::string png = image::EncodePng(Pattern(TPixelFormat::Rgb));
  EXPECT_NO_THROW(image::DecodePng(png));
  // The cases are empty input, text, only the first 40 bytes, and the file less its last 20 bytes.
  // Every one must be reported as NotAnImage and not as any other kind.
  for (const std::string& bad : {std::string(), std::string("not a png"), png.substr(0, 40),
                                 png.substr(0, png.size() - 20)}) {
    SCOPED_TRACE(bad.size());
    try {
      image::DecodePng(bad);
      ADD_FAILURE() << "decoded";
    } catch (const image::EImageError& error) {
      EXPECT_EQ(error.Kind(), image::TImageErrorKind::NotAnImage) << error.what();
    }
  }
}

// A PNG chunk: its length, type, data and CRC.
std::string Chunk(const std::string& type, const std::string& data) {
  std::string chunk;
  // The length is written as 4 bytes, high byte first.
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk += static_cast<char>((data.size() >> shift) & 0xff);
  const std::string body = type + data;
  // The CRC covers the type and the data but not the length, computed with zlib's crc32 starting
  // at 0.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  chunk += body;
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk += static_cast<char>((crc >> shift) & 0xff);
  return chunk;
}

// A PNG whose header says width by height, with no pixel data: what a decoder that trusts the
// header would take memory for.
std::string PngHeader(std::uint32_t width, std::uint32_t height) {
  std::string header;
  for (std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      header += static_cast<char>((value >> shift) & 0xff);
  header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
  // The IDAT chunk is empty, so any refusal must come from the header alone.
  return "\x89PNG\r\n\x1a\n" + Chunk("IHDR", header) + Chunk("IDAT", "") + Chunk("IEND", "");
}

// One limit for every decoder of images taken from outside, checked on the header before any
// memory is taken for pixels.
TEST(RasterImageTest, RefusesAnImageLargerThanTheLimitsBeforeDecodingIt) {
  struct TCase {
    std::string png;
    image::TImageLimits limits;
    bool fits;
  };
  // With these limits, 10x11 = 110 pixels is refused while 10x10 = 100 fits, so the bound is
  // inclusive.
  const image::TImageLimits hundred{100, 32767};
  const TCase cases[] = {
      {PngHeader(8000, 6000), {}, false}, // 48 million pixels
      {PngHeader(40000, 10), {}, false},  // a side past cairo's
      {image::EncodePng(image::TRasterImage(10, 11, TPixelFormat::Grey)), hundred, false},
      {image::EncodePng(image::TRasterImage(10, 10, TPixelFormat::Grey)), hundred, true},
  };
  for (const TCase& c : cases) {
    try {
      // Only the fitting case reaches this line, and its width is 10. Refused cases must report
      // TooLarge, never NotAnImage.
      EXPECT_EQ(image::DecodePng(c.png, c.limits).Width(), 10);
      EXPECT_TRUE(c.fits);
    } catch (const image::EImageError& error) {
      EXPECT_FALSE(c.fits);
      EXPECT_EQ(error.Kind(), image::TImageErrorKind::TooLarge) << error.what();
    }
  }
  // The default boundary lies between 8000×5000 = 40,000,000 pixels, which fits, and 8000×5001,
  // which does not.
  EXPECT_TRUE(image::TImageLimits{}.Fits(8000, 5000));
  EXPECT_FALSE(image::TImageLimits{}.Fits(8000, 5001));
}
