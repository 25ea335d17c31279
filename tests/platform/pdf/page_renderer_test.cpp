/*
 * Tests RenderPage and RenderPageToPng against pdftoppm's output, their refusals by error kind,
 * and rendering on several threads at once. Each page is rendered at 72 dpi from its crop box, so
 * a page's pixel size is its crop box in points, rounded.
 */
#include "platform/pdf/page_renderer.h"
#include "platform/pdf/pdf_error.h"
#include "platform/pdf/pdf_test_support.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>
#include <thread>

using namespace scrivana;

// One pixel per point of the crop box at 72 dpi, sides swapped on a rotated page: as pdftoppm
// renders them.
TEST(PageRendererTest, RendersEachPageAsPdftoppmDoes) {
  test::TTempFolder folder;
  const std::string pdfBytes = test::ThreePagePdf();
  folder.Write("three.pdf", pdfBytes);
  struct TCase {
    int page, width, height;
  };
  // Page 2 is page 1's size turned a quarter, and page 3 has a 300 by 500 point crop box.
  for (const TCase& c : {TCase{1, 595, 842}, TCase{2, 842, 595}, TCase{3, 300, 500}}) {
    SCOPED_TRACE(c.page);
    const std::string png = pdf::RenderPageToPng(pdfBytes, c.page);
    // The output must start with the PNG signature before it is decoded.
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const pdf::TRasterImage image = pdf::DecodePng(png);
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);

    // -singlefile makes pdftoppm write page.png without a page number, and that file is read back
    // below.
    test::RunTool("pdftoppm", {"-r", "72", "-png", "-cropbox", "-f", std::to_string(c.page), "-l",
                               std::to_string(c.page), "-singlefile",
                               (folder / "three.pdf").string(), (folder / "page").string()});
    const pdf::TRasterImage reference =
        pdf::DecodePng(folder.Read("page.png")).Converted(pdf::TPixelFormat::Rgb);
    // pdftoppm rounds a size of 595.28 points up, poppler's library rounds it; the pixels they
    // share agree but where anti-aliasing settings differ.
    EXPECT_LE(std::abs(reference.Width() - image.Width()), 1);
    EXPECT_LE(std::abs(reference.Height() - image.Height()), 1);
    std::size_t different = 0;
    // Only the overlap of the two images is compared, since their sizes may differ by a pixel.
    const int width = std::min(reference.Width(), image.Width());
    const int height = std::min(reference.Height(), image.Height());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int k = 0; k < 3; ++k)
          different += std::abs(reference.Pixel(x, y)[k] - image.Pixel(x, y)[k]) > 32;
    // Fewer than 1% of colour samples may differ by more than 32 of 255.
    EXPECT_LT(different, static_cast<std::size_t>(width * height * 3 / 100));
  }
  // Page 1's light blue background, and its black text.
  const pdf::TRasterImage first = pdf::RenderPage(pdfBytes, 1);
  EXPECT_NEAR(first.Pixel(300, 400)[0], 204, 1);
  EXPECT_NEAR(first.Pixel(300, 400)[1], 230, 1);
  EXPECT_NEAR(first.Pixel(300, 400)[2], 255, 1);
  // The corner pixel matches the middle one, so the background covers the whole page.
  EXPECT_EQ(first.Pixel(300, 400)[0], first.Pixel(10, 10)[0]);
}

TEST(PageRendererTest, RefusesPagesAndDocumentsItCannotRender) {
  test::TTempFolder folder;
  const std::string good = test::ThreePagePdf();
  folder.Write("plain.pdf", good);
  test::RunTool("qpdf", {"--encrypt", "user", "owner", "256", "--", (folder / "plain.pdf").string(),
                         (folder / "user.pdf").string()});
  test::RunTool("qpdf", {"--encrypt", "", "owner", "256", "--", (folder / "plain.pdf").string(),
                         (folder / "owner.pdf").string()});
  // A document with only an owner password opens without one. The user.pdf copy needs its password
  // and is refused as Protected below.
  EXPECT_NO_THROW(pdf::RenderPage(folder.Read("owner.pdf"), 1)) << "opens without a password";

  struct TCase {
    std::string name;
    std::string bytes;
    int page;
    pdf::TPdfErrorKind kind;
  };
  // Builds a minimal one-page PDF whose only geometry is the given media box.
  const auto pageOf = [](const std::string& mediaBox) {
    return test::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "] >>"});
  };
  // An A0 page at 72 dpi stays within the limit; one of 5600 by 5600 points took 200 MiB.
  EXPECT_EQ(pdf::RenderPage(pageOf("0 0 2384 3370"), 1).Width(), 2384);
  const TCase cases[] = {
      {"5600 by 5600 points", pageOf("0 0 5600 5600"), 1, pdf::TPdfErrorKind::LimitExceeded},
      {"page 0", good, 0, pdf::TPdfErrorKind::PageOutOfRange},
      {"page 4 of 3", good, 4, pdf::TPdfErrorKind::PageOutOfRange},
      {"no bytes", "", 1, pdf::TPdfErrorKind::Empty},
      {"not a PDF", "hello", 1, pdf::TPdfErrorKind::Damaged},
      {"password", folder.Read("user.pdf"), 1, pdf::TPdfErrorKind::Protected},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      pdf::RenderPageToPng(c.bytes, c.page);
      ADD_FAILURE() << "rendered";
    } catch (const pdf::EPdfError& error) {
      EXPECT_EQ(error.Kind(), c.kind) << error.what();
      if (c.kind == pdf::TPdfErrorKind::LimitExceeded)
        EXPECT_STREQ(error.what(), "page 1 is too large to render (5600 by 5600 points at 72 dpi, "
                                   "more than 10000000 pixels)");
    }
  }
}

TEST(PageRendererTest, RendersOnSeveralThreadsAtOnce) {
  const std::string pdfBytes = test::ThreePagePdf();
  // Page 1 rendered alone serves as the reference.
  const std::string alone = pdf::RenderPageToPng(pdfBytes, 1);
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      // Each thread renders pages 3, 2 and then 1, so its last result is page 1. That result must
      // equal the reference byte for byte while other pages render concurrently.
      for (int page = 3; page >= 1; --page)
        results[i] = pdf::RenderPageToPng(pdfBytes, page);
    });
  for (std::thread& thread : threads)
    thread.join();
  for (const std::string& result : results)
    EXPECT_TRUE(result == alone);
}
