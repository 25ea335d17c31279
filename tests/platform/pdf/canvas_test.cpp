/*
 * Exercises the two canvases that lay text out in millimetre boxes measured from a page's top
 * left. TPdfCanvas output is read back as word boxes in points through test::TextBoxes.
 * TRasterCanvas output is a bitmap sampled pixel by pixel at 72 dpi. The fixture keeps one
 * temporary folder per test, and TextOf finishes a canvas into it before any check reads text. The
 * last two tests draw on several threads at once and make each library's writes fail in turn.
 */
#include "platform/capi/output_buffer.h"
#include "platform/pdf/canvas.h"
#include "platform/pdf/page_renderer.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"
#include "platform/pdf/pdf_test_support.h"
#include "platform/pdf/raster_image.h"
#include "support/temp_folder.h"

#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <thread>

using namespace scrivana;
using pdf::MmToPoints;

namespace {

// Half a millimetre in points, about 1.42 (0.5 × 72 / 25.4): the slack allowed between where text
// is meant to be and where the extractor reports it.
constexpr double Tolerance = 0.5 * pdf::PointsPerMm;

class CanvasTest : public testing::Test {
protected:
  // Writes the finished PDF to the same canvas.pdf on every call, overwriting the previous one,
  // and returns the words found on the given page (page 1 by default).
  test::TTextPage TextOf(pdf::TPdfCanvas& canvas, int page = 1) {
    FFolder.Write("canvas.pdf", canvas.FinishPdf());
    return test::TextBoxes(FFolder / "canvas.pdf", page);
  }
  test::TTempFolder FFolder;
};

} // namespace

// An installed Liberation family resolves to itself; an unknown one resolves to some other family,
// so only inequality is checked, not which fallback is chosen.
TEST_F(CanvasTest, UsesTheLiberationFamiliesAskedFor) {
  for (const char* family : {"Liberation Sans", "Liberation Serif", "Liberation Mono"}) {
    pdf::TFont font;
    font.Family = family;
    EXPECT_EQ(pdf::TCanvas::ResolvedFamily(font), family);
  }
  pdf::TFont missing;
  missing.Family = "No Such Family Here";
  EXPECT_NE(pdf::TCanvas::ResolvedFamily(missing), missing.Family);
}

// Boxes are {x, y, width, height} in millimetres from the top left; word boxes come back in
// points, also from the top, so positions compare after MmToPoints: 20 mm is about 56.7 pt.
TEST_F(CanvasTest, PutsTextAtItsPlaceInMillimetresFromTheTopLeft) {
  pdf::TPdfCanvas canvas(210, 297);
  pdf::TFont font;
  font.Size = 12;
  canvas.DrawText({20, 30, 100, 10}, "Left", font);
  canvas.DrawText({20, 50, 100, 10}, "Centre", font, {.Align = pdf::TTextAlign::Centre});
  canvas.DrawText({20, 70, 100, 10}, "Right", font, {.Align = pdf::TTextAlign::Right});
  canvas.DrawText({20, 90, 100, 10}, "Unwrapped", font,
                  {.Align = pdf::TTextAlign::Right, .WordWrap = false});
  // A zero-sized box with FirstBaselineAtTop puts the first baseline on y rather than the top of
  // the line.
  canvas.DrawText({20, 110, 0, 0}, "Baseline", font, {.FirstBaselineAtTop = true});
  const test::TTextPage page = TextOf(canvas);
  // 210 mm is 595.28 pt, the page width the canvas was made with.
  EXPECT_NEAR(page.Width, MmToPoints(210), 0.01);

  const test::TWord left = page.Find("Left");
  EXPECT_NEAR(left.XMin, MmToPoints(20), Tolerance);
  // pdftotext's box spans the font's ascent and descent, as pango's line does.
  EXPECT_NEAR(left.YMin, MmToPoints(30), Tolerance);
  // For 12 pt that is 12 × (0.905 + 0.212) ≈ 13.4 pt.
  EXPECT_NEAR(left.YMax - left.YMin, 12 * (0.905 + 0.212), Tolerance);
  const test::TWord centre = page.Find("Centre");
  // The box runs from 20 to 120 mm, so centred text has its middle at 70 mm; right-aligned text
  // ends at 120 mm whether or not wrapping is on.
  EXPECT_NEAR((centre.XMin + centre.XMax) / 2, MmToPoints(70), Tolerance);
  EXPECT_NEAR(page.Find("Right").XMax, MmToPoints(120), Tolerance);
  EXPECT_NEAR(page.Find("Unwrapped").XMax, MmToPoints(120), Tolerance);
  // The baseline sits at the y given: the ascent above it.
  EXPECT_NEAR(page.Find("Baseline").YMin, MmToPoints(110) - 12 * 0.905, Tolerance);
}

// Lines that do not fit the box height are left out of the PDF, not clipped: a text extractor
// finds none of their words.
TEST_F(CanvasTest, WrapsAtTheBoxWidthAndLeavesOutLinesBelowTheBox) {
  pdf::TPdfCanvas canvas(210, 297);
  pdf::TFont font;
  font.Size = 10;
  const std::string text = "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo "
                           "lima mike november oscar papa quebec romeo sierra tango";
  const pdf::TMmRect box{30, 40, 40, 10};
  // MeasureText lays the text out without drawing it; the equal counts below show it reaches the
  // same layout as DrawText.
  const pdf::TTextLayout measured = canvas.MeasureText(box, text, font);
  const pdf::TTextLayout drawn = canvas.DrawText(box, text, font);
  EXPECT_EQ(drawn.LinesDrawn, measured.LinesDrawn);
  EXPECT_EQ(drawn.LinesTotal, measured.LinesTotal);
  // Lines of 10 pt Liberation Sans are 11.17 pt (3.94 mm) high: two fit 10 mm, three do not.
  EXPECT_EQ(drawn.LinesDrawn, 2);
  // At 40 mm wide the whole text needs more than four lines, so the box cuts it well short and
  // Cut() reports that.
  EXPECT_GT(drawn.LinesTotal, 4);
  EXPECT_TRUE(drawn.Cut());
  EXPECT_LE(drawn.Height, box.H);

  const test::TTextPage page = TextOf(canvas);
  EXPECT_FALSE(page.Find("alpha").Text.empty());
  EXPECT_TRUE(page.Find("tango").Text.empty()) << "a line below the box is in the PDF";
  double lowest = 0;
  // Every word drawn stays inside the box horizontally, and no word's bottom passes its lower
  // edge, within half a millimetre.
  for (const test::TWord& word : page.Words) {
    SCOPED_TRACE(word.Text);
    EXPECT_GE(word.XMin, MmToPoints(box.X) - Tolerance);
    EXPECT_LE(word.XMax, MmToPoints(box.X + box.W) + Tolerance);
    lowest = std::max(lowest, word.YMax);
  }
  EXPECT_LE(lowest, MmToPoints(box.Y + box.H) + Tolerance);

  // A box height of 0 sets no limit, so every line counts as drawn. The total matching the limited
  // layout shows the height cuts lines without changing where they break.
  const pdf::TTextLayout unlimited =
      pdf::TPdfCanvas(210, 297).MeasureText({30, 40, 40, 0}, text, font);
  EXPECT_EQ(unlimited.LinesDrawn, unlimited.LinesTotal);
  EXPECT_EQ(unlimited.LinesTotal, measured.LinesTotal);
}

// TextWidth answers in millimetres. The span from the first word's left edge to the last word's
// right edge, in points, must match it once converted. The check at 24 pt expects exactly twice
// the default font's width.
TEST_F(CanvasTest, MeasuresTextWidth) {
  pdf::TPdfCanvas canvas(100, 100);
  pdf::TFont font;
  const double width = canvas.TextWidth("Width of this", font);
  canvas.DrawText({10, 10, 0, 0}, "Width of this", font);
  const test::TTextPage page = TextOf(canvas);
  EXPECT_NEAR(MmToPoints(width), page.Find("this").XMax - page.Find("Width").XMin, Tolerance);
  font.Size = 24;
  EXPECT_NEAR(pdf::TPdfCanvas(10, 10).TextWidth("Width of this", font), 2 * width, 0.01);
}

// DrawMarkup parses its text as markup, so an unclosed tag or an unknown element throws EPdfError.
// DrawText takes the same characters literally, but it still refuses bytes that are not valid
// UTF-8, such as a lone 0xff.
TEST_F(CanvasTest, DrawsMarkupAndRefusesWhatIsNotText) {
  pdf::TPdfCanvas canvas(100, 100);
  canvas.DrawMarkup({10, 10, 80, 20},
                    "I <b>consent</b> to <span foreground=\"#ff0000\">this</span>", pdf::TFont{});
  EXPECT_FALSE(TextOf(canvas).Find("consent").Text.empty());

  pdf::TPdfCanvas other(100, 100);
  for (std::string_view bad : {"<b>open", "<nosuch>x</nosuch>"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(other.DrawMarkup({0, 0, 50, 50}, bad, pdf::TFont{}), pdf::EPdfError);
  }
  EXPECT_THROW(other.DrawText({0, 0, 50, 50}, "bad \xff byte", pdf::TFont{}), pdf::EPdfError);
  EXPECT_NO_THROW(other.DrawText({0, 0, 50, 50}, "<b>not markup</b> & fine", pdf::TFont{}));
}

// AddPage takes width then height, so 297 by 210 makes page 2 landscape. Finish hands the document
// over, and drawing after it throws std::logic_error.
TEST_F(CanvasTest, AddsPagesOfTheirOwnSize) {
  pdf::TPdfCanvas canvas(210, 297);
  canvas.DrawText({10, 10, 0, 0}, "One", pdf::TFont{});
  canvas.AddPage(297, 210);
  canvas.DrawText({10, 10, 0, 0}, "Two", pdf::TFont{});
  EXPECT_EQ(canvas.PageCount(), 2);
  pdf::TPdfDocument document = canvas.Finish();
  EXPECT_EQ(document.PageCount(), 2);
  EXPECT_NEAR(document.PageGeometry(2).VisibleWidthMm(), 297, 0.01);
  EXPECT_THROW(canvas.DrawText({0, 0, 0, 0}, "late", pdf::TFont{}), std::logic_error);
}

// Pixels are four bytes each, with alpha last. Fills and lines paint opaque colour, the image
// keeps its own alpha, and anything not painted stays at alpha 0. A canvas with a zero side is
// refused with std::invalid_argument.
TEST_F(CanvasTest, PaintsShapesAndImagesOnABitmap) {
  // 72 dpi: 1 mm is 72 / 25.4 pixels.
  pdf::TRasterCanvas canvas(200, 100);
  pdf::TPaint red;
  red.Fill = pdf::TRgbColour{1, 0, 0};
  canvas.DrawRect({10, 10, 20, 10}, red);
  canvas.DrawLine({0, 30}, {70, 30}, {.Colour = pdf::Black, .Width = 1});
  pdf::TRasterImage square(4, 4, pdf::TPixelFormat::GreyAlpha);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      square.Pixel(x, y)[1] = x < 2 ? 255 : 0; // left half opaque black
  // The 4 by 4 image is stretched over 40 to 60 mm across, so 45 mm falls in its opaque left half
  // and 55 mm in its transparent right half.
  canvas.DrawImage({40, 5, 20, 20}, square);
  const pdf::TRasterImage image = canvas.Image();
  // Maps millimetres to a pixel by truncating MmToPoints, since one pixel is one point here. For
  // example, at(20, 15) reads pixel (56, 42), inside the red rectangle that spans 10 to 30 mm
  // across and 10 to 20 mm down.
  auto at = [&](double x, double y) {
    const std::uint8_t* p =
        image.Pixel(static_cast<int>(MmToPoints(x)), static_cast<int>(MmToPoints(y)));
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(20, 15), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(5, 5)[3], 0) << "untouched pixels stay transparent";
  EXPECT_EQ(at(35, 30), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(at(45, 15), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(at(55, 15)[3], 0) << "the image's transparent half";
  EXPECT_THROW(pdf::TRasterCanvas(0, 10), std::invalid_argument);
}

// Each thread lays text out on its own font map: threads drawing at once neither crash nor
// break lines differently from one thread alone.
TEST_F(CanvasTest, DrawsTheSameOnSeveralThreadsAtOnce) {
  const std::string text = "Several threads lay this text out at once, in a box narrow enough "
                           "to break it into a few lines, with a bold font for good measure.";
  // Each call builds its own canvases, so only the text is shared. The PDF canvas is drawn and
  // finished only to run that path concurrently, and its bytes are dropped.
  auto draw = [&] {
    pdf::TFont font;
    font.Bold = true;
    pdf::TRasterCanvas canvas(400, 200);
    const pdf::TTextLayout layout = canvas.DrawText({5, 5, 60, 60}, text, font);
    pdf::TPdfCanvas page(100, 100);
    page.DrawText({5, 5, 60, 60}, text, font);
    page.FinishPdf();
    return std::pair{layout.LinesTotal, canvas.Image().Pixels()};
  };
  // The single-threaded result is taken before any thread starts and serves as the reference.
  const auto alone = draw();
  std::vector<std::thread> threads;
  std::vector<std::pair<int, std::vector<std::uint8_t>>> results(4);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round)
        results[i] = draw();
    });
  for (std::thread& thread : threads)
    thread.join();
  for (const auto& result : results) {
    EXPECT_EQ(result.first, alone.first);
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print both whole bitmaps.
    EXPECT_TRUE(result.second == alone.second) << "the bitmaps differ";
  }
}

// cairo and libpng call the write callbacks inside their own C frames, where an exception must not
// pass. The n-th write is made to fail as out of memory, for every n until one run writes
// everything: each failure comes back as std::bad_alloc once the library has returned, and
// whatever output a run finishes is whole.
TEST(CanvasWriteFailureTest, AWriteThatFailsInsideTheLibraryComesBackAsItsErrorAfterwards) {
  struct TCase {
    const char* name;
    std::function<std::string()> write;
  };
  const std::string threePages = test::ThreePagePdf();
  // Three writers that each emit bytes through a library's write callbacks: a two-page PDF canvas,
  // a PNG of a 300 by 300 RGB image with varied bytes, and a rendered page as PNG.
  const TCase cases[] = {
      {"PDF canvas",
       [] {
         pdf::TPdfCanvas canvas(210, 297);
         canvas.DrawText({20, 20, 100, 10}, "First page", pdf::TFont{});
         canvas.AddPage(210, 297);
         canvas.DrawText({20, 20, 100, 10}, "Second page", pdf::TFont{});
         return canvas.FinishPdf();
       }},
      {"PNG of a bitmap",
       [] {
         pdf::TRasterImage image(300, 300, pdf::TPixelFormat::Rgb);
         for (std::size_t i = 0; i < image.Pixels().size(); ++i)
           image.Pixels()[i] = static_cast<std::uint8_t>(i * 7919 % 251);
         return pdf::EncodePng(image, 0);
       }},
      {"PNG of a page", [&threePages] { return pdf::RenderPageToPng(threePages, 1); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    int failures = 0;
    std::string written;
    // n moves the injected failure one write later on each run, so every write gets its turn to
    // fail. Once n passes the number of writes a run makes, the run finishes, written is no longer
    // empty, and the loop stops; 100000 caps it.
    for (long long n = 0; written.empty() && n < 100000; ++n) {
      capi::TScopedAppendFailure failure(n);
      try {
        written = c.write();
      } catch (const std::bad_alloc&) {
        ++failures;
      }
    }
    // At least one run must have failed, or the injected failure never reached the library's
    // callbacks.
    EXPECT_GT(failures, 0);
    // c.name is a const char*, so it is wrapped in std::string to compare text rather than
    // addresses. The finished output must then load as a two-page PDF or decode as a PNG.
    if (c.name == std::string("PDF canvas"))
      EXPECT_EQ(pdf::TPdfDocument::Load(written).PageCount(), 2);
    else
      EXPECT_GT(pdf::DecodePng(written).Width(), 0);
  }
}
