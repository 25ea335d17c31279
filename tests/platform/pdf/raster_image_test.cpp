/*
 * Checks the PNG codec and pixel-format conversion of pdf::TRasterImage. Encoding then decoding
 * must give back every format's bytes exactly, the written files must be recognised by the
 * external file tool, and conversions must yield known bytes. Damaged input must fail with an
 * InvalidImage EPdfError. Pattern supplies the test image, in which neighbouring bytes always
 * differ, so swapped channels or rows would show.
 */
#include "platform/pdf/pdf_error.h"
#include "platform/pdf/raster_image.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

using namespace scrivana;
using pdf::TPixelFormat;

namespace {

// Byte i holds (i*37+11) mod 256: 11, 48, 85, and byte 7 wraps to 14. The sides 7 and 5 differ, so
// a swapped width and height would be caught.
pdf::TRasterImage Pattern(TPixelFormat format) {
  pdf::TRasterImage image(7, 5, format);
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
    const pdf::TRasterImage image = Pattern(c.format);
    for (int level : {0, 1, 9}) {
      const std::string png = pdf::EncodePng(image, level);
      ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
      const pdf::TRasterImage back = pdf::DecodePng(png);
      EXPECT_EQ(back.Format(), c.format);
      EXPECT_EQ(back.Width(), 7);
      EXPECT_EQ(back.Height(), 5);
      EXPECT_EQ(back.Pixels(), image.Pixels());
    }
    // Written with the default level; file reads the header, so its text checks the bit depth and
    // colour type apart from this codec's own decoder.
    folder.Write("image.png", pdf::EncodePng(image));
    EXPECT_NE(test::RunTool("file", {(folder / "image.png").string()}).find(c.fileSays),
              std::string::npos);
  }
}

TEST(RasterImageTest, ConvertsBetweenFormats) {
  pdf::TRasterImage rgba(2, 1, TPixelFormat::Rgba);
  const std::uint8_t pixels[] = {255, 0, 0, 128, 10, 20, 30, 255};
  rgba.Pixels().assign(std::begin(pixels), std::end(pixels));
  EXPECT_EQ(rgba.Converted(TPixelFormat::GreyAlpha).Pixels(),
            (std::vector<std::uint8_t>{76, 128, 18, 255}));
  // Going to Rgb only drops alpha, leaving the colour bytes as they were.
  EXPECT_EQ(rgba.Converted(TPixelFormat::Rgb).Pixels(),
            (std::vector<std::uint8_t>{255, 0, 0, 10, 20, 30}));
  // Grey has no alpha, so the trip back to Rgba repeats each grey in three channels and sets alpha
  // to 255, losing the first pixel's 128.
  EXPECT_EQ(rgba.Converted(TPixelFormat::Grey).Converted(TPixelFormat::Rgba).Pixels(),
            (std::vector<std::uint8_t>{76, 76, 76, 255, 18, 18, 18, 255}));
}

TEST(RasterImageTest, RefusesBytesThatAreNotAWholePng) {
  const std::string png = pdf::EncodePng(Pattern(TPixelFormat::Rgb));
  EXPECT_NO_THROW(pdf::DecodePng(png));
  // Empty bytes, foreign bytes, a 40-byte prefix and a file missing its last 20 bytes must all be
  // refused; any other exception type escapes the catch and fails the test as well.
  for (const std::string& bad : {std::string(), std::string("not a png"), png.substr(0, 40),
                                 png.substr(0, png.size() - 20)}) {
    SCOPED_TRACE(bad.size());
    try {
      pdf::DecodePng(bad);
      ADD_FAILURE() << "decoded";
    } catch (const pdf::EPdfError& error) {
      EXPECT_EQ(error.Kind(), pdf::TPdfErrorKind::InvalidImage);
    }
  }
}
