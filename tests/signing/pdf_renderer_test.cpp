/*
 * Tests TPDFRenderer::RenderPageToStream, which renders one page of a PDF file as PNG bytes
 * appended to the given stream and answers whether it did. The failure cases check both the false
 * answer and that the stream stays empty.
 */
#include "signing/pdf_renderer.h"
#include "signing/signing_test_support.h"

#include <sstream>

using namespace scrivana;

class PDFRendererTest : public testing::Test {
protected:
  // A temporary folder per test that holds the input files.
  test::TTempFolder FFolder;
};

TEST_F(PDFRendererTest, WritesThePageAsPngAtTheStreamsPosition) {
  FFolder.Write("one.pdf", test::OnePagePdf());
  std::ostringstream stream;
  stream << "before";
  EXPECT_TRUE(TPDFRenderer::RenderPageToStream(FFolder / "one.pdf", 1, &stream));
  const std::string written = stream.str();
  EXPECT_EQ(written.substr(0, 6), "before");
  // The eight-byte PNG signature starts right after the earlier text, so the image is appended at
  // the stream's position.
  EXPECT_EQ(written.substr(6, 8), "\x89PNG\r\n\x1a\n");
  const pdf::TRasterImage image = pdf::DecodePng(written.substr(6));
  EXPECT_EQ(image.Width(), 595);
  EXPECT_EQ(image.Height(), 842);
}

TEST_F(PDFRendererTest, AnswersFalseAndWritesNothingForWhatItCannotRender) {
  FFolder.Write("one.pdf", test::OnePagePdf());
  FFolder.Write("damaged.pdf", test::OnePagePdf().substr(0, 300));
  FFolder.Write("empty.pdf", "");
  // Encrypts a copy with passwords, making a file the renderer cannot open.
  test::RunTool("qpdf", {"--encrypt", "user", "owner", "256", "--", (FFolder / "one.pdf").string(),
                         (FFolder / "protected.pdf").string()});
  // A directory with a PDF name, so the path exists but is no file.
  std::filesystem::create_directory(FFolder / "folder.pdf");
  struct TCase {
    std::string file;
    int page;
  };
  // Pages are numbered from 1: pages 0 and -1, and page 2 of a one-page file, are out of range.
  const TCase cases[] = {{"one.pdf", 0},       {"one.pdf", 2},     {"one.pdf", -1},
                         {"missing.pdf", 1},   {"damaged.pdf", 1}, {"empty.pdf", 1},
                         {"protected.pdf", 1}, {"folder.pdf", 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file + " page " + std::to_string(c.page));
    std::ostringstream stream;
    EXPECT_FALSE(TPDFRenderer::RenderPageToStream(FFolder / c.file, c.page, &stream));
    EXPECT_EQ(stream.str(), "");
  }
  // A null stream also answers false.
  EXPECT_FALSE(TPDFRenderer::RenderPageToStream(FFolder / "one.pdf", 1, nullptr));
}
