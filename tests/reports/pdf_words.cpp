/*
 * Test helpers that judge a PDF with outside tools (pdftotext, pdfinfo, qpdf). Each call writes
 * the PDF into its own temporary folder, runs /usr/bin programs on it and reads their output.
 * Positions from pdftotext and pdfinfo are converted from points to millimetres, so tests can
 * compare them with template bounds.
 */
#include "reports/pdf_words.h"

#include "support/service_process.h"
#include "support/temp_folder.h"

#include <cstdio>
#include <pugixml.hpp>
#include <stdexcept>

namespace scrivana::test {
namespace {

// 72 points per inch and 25.4 mm per inch: 595.276 pt becomes 210 mm.
constexpr double MmPerPoint = 25.4 / 72.0;

} // namespace

std::vector<TPdfWord> PdfWords(const std::string& pdf) {
  return PageWords(pdf, 1);
}

// -f and -l set both the first and last page to the one page asked for. -bbox writes XHTML with
// one word element per word, carrying its box in points. A non-zero exit or unparseable output
// throws.
std::vector<TPdfWord> PageWords(const std::string& pdf, int page) {
  TTempFolder folder;
  folder.Write("in.pdf", pdf);
  const std::string number = std::to_string(page);
  const TRunResult run =
      RunProgram("/usr/bin/pdftotext", {"-bbox", "-f", number, "-l", number,
                                        (folder / "in.pdf").string(), (folder / "out.html").string()});
  if (run.Exit.Code != 0)
    throw std::runtime_error("pdftotext failed: " + run.Stderr);
  pugi::xml_document document;
  const std::string html = folder.Read("out.html");
  if (!document.load_string(html.c_str()))
    throw std::runtime_error("pdftotext wrote no XHTML");
  std::vector<TPdfWord> words;
  // local-name() matches the word elements whatever namespace the XHTML declares.
  for (const pugi::xpath_node& node : document.select_nodes("//*[local-name()='word']")) {
    const pugi::xml_node word = node.node();
    words.push_back(TPdfWord{word.text().get(), word.attribute("xMin").as_double() * MmPerPoint,
                             word.attribute("yMin").as_double() * MmPerPoint,
                             word.attribute("xMax").as_double() * MmPerPoint,
                             word.attribute("yMax").as_double() * MmPerPoint});
  }
  return words;
}

std::vector<TPdfWord> WordsNamed(const std::vector<TPdfWord>& words, const std::string& text) {
  std::vector<TPdfWord> found;
  for (const TPdfWord& word : words)
    if (word.Text == text)
      found.push_back(word);
  return found;
}

std::pair<double, double> PdfPageSize(const std::string& pdf) {
  TTempFolder folder;
  folder.Write("in.pdf", pdf);
  const TRunResult run = RunProgram("/usr/bin/pdfinfo", {(folder / "in.pdf").string()});
  // "Page size:      595.276 x 841.89 pts (A4)"
  const std::size_t line = run.Stdout.find("Page size:");
  double width = 0;
  double height = 0;
  // The result is refused if pdfinfo failed, printed no page size, or sscanf did not read both
  // numbers.
  if (run.Exit.Code != 0 || line == std::string::npos ||
      std::sscanf(run.Stdout.c_str() + line, "Page size: %lf x %lf pts", &width, &height) != 2)
    throw std::runtime_error("pdfinfo failed: " + run.Stderr);
  return {width * MmPerPoint, height * MmPerPoint};
}

std::string QpdfProblems(const std::string& pdf) {
  TTempFolder folder;
  folder.Write("in.pdf", pdf);
  const TRunResult run = RunProgram("/usr/bin/qpdf", {"--check", (folder / "in.pdf").string()});
  // An empty string means qpdf --check exited with 0; otherwise its standard output and error are
  // returned together.
  return run.Exit.Code == 0 ? std::string() : run.Stdout + run.Stderr;
}

std::string Encrypted(const std::string& pdf) {
  TTempFolder folder;
  folder.Write("in.pdf", pdf);
  // Sets user password "user" and owner password "owner" with a 256-bit key, writing to out.pdf in
  // the same folder.
  const TRunResult run =
      RunProgram("/usr/bin/qpdf", {"--encrypt", "user", "owner", "256", "--",
                                   (folder / "in.pdf").string(), (folder / "out.pdf").string()});
  if (run.Exit.Code != 0)
    throw std::runtime_error("qpdf --encrypt failed: " + run.Stderr);
  return folder.Read("out.pdf");
}

} // namespace scrivana::test
