/*
 * Builds small PDF fixtures byte by byte and reads back what pdftotext reports about a rendered
 * page. BuildPdf numbers the given object bodies from 1, records each object's byte offset as it
 * appends it, and writes a cross-reference table and trailer from those offsets. ThreePagePdf and
 * SignedLookingPdf pass it fixed bodies, and the local Stream helper works out each content
 * stream's /Length. TextBoxes scans pdftotext's bbox HTML with plain string searches to fill a
 * TTextPage, which Find and CountOccurrences then serve to test assertions.
 */
#include "platform/pdf/pdf_test_support.h"

#include "support/test_certificate.h"

#include <stdexcept>

namespace scrivana::test {

std::string BuildPdf(const std::vector<std::string>& bodies) {
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The offset is taken before the object is appended, so it points at its "n 0 obj" line;
    // offsets[i] belongs to object i + 1.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the head of the free list with generation 65535, and /Size counts it, so three
  // bodies give a subsection "0 4" and /Size 4.
  pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Each entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, " n ",
    // then a newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  // /Root is always 1 0 R, which is why bodies[0] must be the catalog; startxref holds the offset
  // of the "xref" keyword recorded above.
  pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

namespace {

std::string Stream(const std::string& content) {
  return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

} // namespace

std::string ThreePagePdf() {
  const std::string font = "/Resources << /Font << /F1 7 0 R >> >>";
  // Object numbers follow the vector positions: 1 is the catalog, 2 the page tree, 3 to 5 the
  // pages, 6, 8 and 9 the content streams and 7 the font. Only page 3 lacks its own MediaBox and
  // takes the tree's.
  return BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 595.28 841.89] >>",
      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R " + font + " >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Rotate 90 /Contents 8 0 R " +
          font + " >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /CropBox [100 150 400 650] "
      "/Contents 9 0 R " +
          font + " >>",
      Stream("0.8 0.9 1 rg 0 0 595.28 841.89 re f 0 g BT /F1 24 Tf 72 770 Td (First) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      Stream("BT /F1 24 Tf 72 770 Td (Second) Tj ET"),
      Stream("BT /F1 24 Tf 120 600 Td (Third) Tj ET"),
  });
}

std::string SignedLookingPdf() {
  // Object 6 holds a fixed /ByteRange and a two-byte /Contents that describe none of the file's
  // real bytes. So the field carries a signature dictionary, but nothing in it can verify.
  return BuildPdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Contents 4 0 R "
      "/Resources << /Font << /F1 7 0 R >> >> /Annots [5 0 R] >>",
      Stream("BT /F1 24 Tf 72 770 Td (Signed) Tj ET"),
      "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Device Signature) /Rect [0 0 0 0] /F 132 "
      "/P 3 0 R /V 6 0 R >>",
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
      "/ByteRange [0 10 20 30] /Contents <3082> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

TWord TTextPage::Find(std::string_view text) const {
  for (const TWord& word : Words)
    if (word.Text == text)
      return word;
  return {};
}

namespace {

// The value of attribute name="..." in the tag that starts at tag; 0 when it is missing.
double Attribute(std::string_view html, std::size_t tag, std::string_view name) {
  // The key is only accepted before the tag's closing '>', so an attribute of a later tag is not
  // read as this one's.
  const std::size_t close = html.find('>', tag);
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t at = html.find(key, tag);
  if (at == std::string_view::npos || at > close)
    return 0;
  return std::stod(std::string(html.substr(at + key.size())));
}

} // namespace

TTextPage TextBoxes(const std::filesystem::path& file, int page) {
  // -bbox writes HTML with one <word> element per word, and -cropbox sizes the page by its crop
  // box. Giving -f and -l the same number limits the run to one page, and "-" sends the output to
  // stdout, which RunTool returns.
  const std::string html = RunTool("pdftotext", {"-bbox", "-cropbox", "-f", std::to_string(page),
                                                 "-l", std::to_string(page), file.string(), "-"});
  TTextPage result;
  const std::size_t pageTag = html.find("<page ");
  if (pageTag != std::string::npos) {
    result.Width = Attribute(html, pageTag, "width");
    result.Height = Attribute(html, pageTag, "height");
  }
  for (std::size_t tag = html.find("<word "); tag != std::string::npos;
       tag = html.find("<word ", tag + 1)) {
    const std::size_t textStart = html.find('>', tag) + 1;
    const std::size_t textEnd = html.find("</word>", textStart);
    result.Words.push_back({html.substr(textStart, textEnd - textStart),
                            Attribute(html, tag, "xMin"), Attribute(html, tag, "yMin"),
                            Attribute(html, tag, "xMax"), Attribute(html, tag, "yMax")});
  }
  return result;
}

// Matches do not overlap, because each search resumes after the whole previous match: "aa" in
// "aaaa" counts 2.
int CountOccurrences(std::string_view output, std::string_view text) {
  int count = 0;
  for (std::size_t at = output.find(text); at != std::string_view::npos;
       at = output.find(text, at + text.size()))
    ++count;
  return count;
}

} // namespace scrivana::test
