#include "reports/pdf_words.h"

#include "support/service_process.h"
#include "support/temp_folder.h"

#include <pugixml.hpp>
#include <regex>
#include <stdexcept>

namespace scrivana::test {
namespace {

constexpr double MmPerPoint = 25.4 / 72.0;

} // namespace

std::vector<TPdfWord> PdfWords(const std::string& pdf) {
  TTempFolder folder;
  folder.Write("in.pdf", pdf);
  const TRunResult run =
      RunProgram("/usr/bin/pdftotext", {"-bbox", "-f", "1", "-l", "1", (folder / "in.pdf").string(),
                                        (folder / "out.html").string()});
  if (run.Exit.Code != 0)
    throw std::runtime_error("pdftotext failed: " + run.Stderr);
  pugi::xml_document document;
  const std::string html = folder.Read("out.html");
  if (!document.load_string(html.c_str()))
    throw std::runtime_error("pdftotext wrote no XHTML");
  std::vector<TPdfWord> words;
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
  std::smatch match;
  static const std::regex size(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)");
  if (run.Exit.Code != 0 || !std::regex_search(run.Stdout, match, size))
    throw std::runtime_error("pdfinfo failed: " + run.Stderr);
  return {std::stod(match[1]) * MmPerPoint, std::stod(match[2]) * MmPerPoint};
}

std::string QpdfProblems(const std::string& pdf) {
  TTempFolder folder;
  folder.Write("in.pdf", pdf);
  const TRunResult run = RunProgram("/usr/bin/qpdf", {"--check", (folder / "in.pdf").string()});
  return run.Exit.Code == 0 ? std::string() : run.Stdout + run.Stderr;
}

} // namespace scrivana::test
