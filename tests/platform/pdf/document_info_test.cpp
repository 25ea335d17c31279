/*
 * Checks that WithDocumentInfo writes a title and producer into a PDF, keeps its pages and any
 * other info entries, and refuses bytes that are not a PDF with an error kind. Results are read
 * back from pdfinfo's output, which Line picks apart key by key.
 */
#include "platform/pdf/document_info.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"
#include "platform/pdf/pdf_test_support.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace scrivana;

namespace {

// pdfinfo's lines of the document, in UTF-8.
std::string PdfInfo(test::TTempFolder& folder, std::string_view pdf) {
  folder.Write("info.pdf", pdf);
  // UTF-8 output lets non-ASCII titles compare byte for byte with the strings in the cases.
  return test::RunTool("pdfinfo", {"-enc", "UTF-8", (folder / "info.pdf").string()});
}

// Returns what follows "key:" on the first line that starts with it, less the spaces pdfinfo pads
// with. It returns "" when no line has the key, as for a document without a title.
std::string Line(const std::string& info, const std::string& key) {
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(key + ":"))
      return line.substr(line.find_first_not_of(' ', key.size() + 1));
  return "";
}

} // namespace

TEST(DocumentInfoTest, SetsTitleAndProducerAndKeepsThePages) {
  struct TCase {
    std::string Title;
    std::string WantedTitle; // as pdfinfo shows it
  };
  const TCase cases[] = {
      {"Medical history", "Medical history"},
      {"Zoë's consent (Ærø) – 2026", "Zoë's consent (Ærø) – 2026"},
      {"", ""}, // an empty title leaves the document without one
  };
  test::TTempFolder folder;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    const std::string pdf = pdf::WithDocumentInfo(test::ThreePagePdf(), {c.Title, "Scrivana Link"});
    const std::string info = PdfInfo(folder, pdf);
    EXPECT_EQ(Line(info, "Title"), c.WantedTitle);
    EXPECT_EQ(Line(info, "Producer"), "Scrivana Link");
    EXPECT_EQ(Line(info, "Pages"), "3");
    EXPECT_EQ(pdf::TPdfDocument::Load(pdf).PageCount(), 3);
  }
}

TEST(DocumentInfoTest, AnInfoDictionaryAlreadyThereKeepsItsOtherEntries) {
  test::TTempFolder folder;
  const std::string first = pdf::WithDocumentInfo(test::ThreePagePdf(), {"Old", "Old producer"});
  // An empty producer leaves the one already there, so the old producer survives while the title
  // is replaced.
  const std::string info = PdfInfo(folder, pdf::WithDocumentInfo(first, {"New", ""}));
  EXPECT_EQ(Line(info, "Title"), "New");
  EXPECT_EQ(Line(info, "Producer"), "Old producer");
}

TEST(DocumentInfoTest, BytesThatAreNoPdfAreRefusedWithTheirKind) {
  const std::string good = test::ThreePagePdf();
  struct TCase {
    std::string Name;
    std::string Bytes;
    pdf::TPdfErrorKind Kind;
  };
  // Empty, plain-text and truncated bytes all come back as Damaged from this call.
  const TCase cases[] = {
      {"no bytes", "", pdf::TPdfErrorKind::Damaged},
      {"text", "not a PDF at all", pdf::TPdfErrorKind::Damaged},
      {"cut short", good.substr(0, good.size() / 3), pdf::TPdfErrorKind::Damaged},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      pdf::WithDocumentInfo(c.Bytes, {"Title", "Producer"});
      ADD_FAILURE() << "written";
    } catch (const pdf::EPdfError& error) {
      EXPECT_EQ(error.Kind(), c.Kind);
    }
  }
}
