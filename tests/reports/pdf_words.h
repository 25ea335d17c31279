#pragma once

#include <string>
#include <vector>

// What the poppler tools see in a PDF: the checks of the report tests come from outside the
// engine.
namespace scrivana::test {

// One word as pdftotext -bbox places it, in mm from the page's top-left corner.
struct TPdfWord {
  std::string Text;
  double XMin = 0;
  double YMin = 0;
  double XMax = 0;
  double YMax = 0;
};

// The words of the first page in pdftotext's reading order. Throws std::runtime_error when
// pdftotext fails.
std::vector<TPdfWord> PdfWords(const std::string& pdf);
// The words of one page (from 1), the same way.
std::vector<TPdfWord> PageWords(const std::string& pdf, int page);
// The words whose text is exactly text.
std::vector<TPdfWord> WordsNamed(const std::vector<TPdfWord>& words, const std::string& text);
// The page size in mm (pdfinfo), width then height.
std::pair<double, double> PdfPageSize(const std::string& pdf);
// qpdf --check: empty when the file is sound, else its complaints.
std::string QpdfProblems(const std::string& pdf);
// The PDF encrypted by qpdf with a user password. Throws std::runtime_error when qpdf fails.
std::string Encrypted(const std::string& pdf);

} // namespace scrivana::test
