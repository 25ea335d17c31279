/*
 * Helpers that let the PDF tests check output from outside the code that drew it. PdfPageCount
 * runs pdfinfo and reads its "Pages:" line. DarkPixels and DifferentPixels count pixels inside a
 * box given in millimetres, and both use PixelBox to turn that box into clipped pixel bounds at
 * the rendering's dpi. StaticWords lists the words a layout's labels and rich texts should print,
 * and ExpectWholeWordsApart checks the printed words against that list with gtest.
 */
#include "builtin/pdf_pages.h"

#include "support/service_process.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <stdexcept>

namespace scrivana::test {

namespace {

// The pixel rectangle of a box in mm, clipped to the image.
struct TPixelBox {
  // Left and Top are inclusive, while Right and Bottom are exclusive, as the loops that walk the
  // box use them.
  int Left, Top, Right, Bottom;
};
TPixelBox PixelBox(const pdf::TRasterImage& image, double dpi, double x, double y, double w,
                   double h) {
  // Millimetres become inches and then pixels, rounded to the nearest pixel; for example 25.4 mm
  // at 150 dpi gives 150.
  const auto px = [dpi](double mm) { return static_cast<int>(std::lround(mm / 25.4 * dpi)); };
  // A box partly off the image keeps only its inside part, and a box wholly outside gets Left >=
  // Right or Top >= Bottom, so the callers count 0.
  return {std::max(0, px(x)), std::max(0, px(y)), std::min(image.Width(), px(x + w)),
          std::min(image.Height(), px(y + h))};
}

} // namespace

int PdfPageCount(const std::string& pdf) {
  TTempFolder folder;
  folder.Write("in.pdf", pdf);
  const TRunResult run = RunProgram("/usr/bin/pdfinfo", {(folder / "in.pdf").string()});
  // The leading newline lets the search match "Pages:" on the first line as well as at later line
  // starts, but never in the middle of a line.
  const std::string lines = "\n" + run.Stdout;
  const std::size_t at = lines.find("\nPages:");
  if (run.Exit.Code != 0 || at == std::string::npos)
    throw std::runtime_error("pdfinfo failed: " + run.Stderr);
  // Adding 7 skips the seven characters of "\nPages:", and stoi skips the spaces after it and
  // stops at the end of the number.
  return std::stoi(lines.substr(at + 7));
}

int DarkPixels(const pdf::TRasterImage& image, double dpi, double x, double y, double w, double h) {
  // Converting to RGB means Pixel returns three channel bytes whatever the source format was.
  const pdf::TRasterImage rgb = image.Converted(pdf::TPixelFormat::Rgb);
  const TPixelBox box = PixelBox(rgb, dpi, x, y, w, h);
  int dark = 0;
  for (int py = box.Top; py < box.Bottom; ++py)
    for (int px = box.Left; px < box.Right; ++px) {
      const std::uint8_t* pixel = rgb.Pixel(px, py);
      // A pixel counts as dark if any one channel is below 128, so pure red (255,0,0) counts.
      dark += pixel[0] < 128 || pixel[1] < 128 || pixel[2] < 128;
    }
  return dark;
}

int DifferentPixels(const pdf::TRasterImage& a, const pdf::TRasterImage& b, double dpi, double x,
                    double y, double w, double h) {
  // The box is computed from the first image only and then used to index both images, so their
  // sizes must match.
  if (a.Width() != b.Width() || a.Height() != b.Height())
    throw std::invalid_argument("renderings of different sizes");
  const pdf::TRasterImage first = a.Converted(pdf::TPixelFormat::Rgb);
  const pdf::TRasterImage second = b.Converted(pdf::TPixelFormat::Rgb);
  const TPixelBox box = PixelBox(first, dpi, x, y, w, h);
  int different = 0;
  for (int py = box.Top; py < box.Bottom; ++py)
    for (int px = box.Left; px < box.Right; ++px)
      different += !std::equal(first.Pixel(px, py), first.Pixel(px, py) + 3, second.Pixel(px, py));
  return different;
}

std::vector<std::string> StaticWords(const reports::TReportTemplate& layout) {
  // Markup tags part words, as the lines they break do.
  const auto withoutTags = [](const std::string& html) {
    std::string text;
    bool inTag = false;
    for (const char c : html) {
      // Each '<' or '>' becomes a space, so "a<br>b" yields the two words "a" and "b" rather than
      // "ab".
      if (c == '<' || c == '>') {
        inTag = c == '<';
        text += ' ';
      } else if (!inTag) {
        text += c;
      }
    }
    return text;
  };
  std::vector<std::string> words;
  for (const reports::TReportBand* band : {&layout.Header, &layout.Detail, &layout.Footer})
    for (const reports::TReportElement& element : band->Elements) {
      std::string text;
      // Elements that are neither labels nor rich texts leave the text empty and add no words.
      if (const auto* label = std::get_if<reports::TLabel>(&element.Body))
        text = label->Text;
      else if (const auto* rich = std::get_if<reports::TRichText>(&element.Body))
        text = withoutTags(rich->Html);
      std::istringstream split(text);
      for (std::string word; split >> word;)
        words.push_back(word);
    }
  return words;
}

void ExpectWholeWordsApart(const std::vector<TPdfWord>& words,
                           const std::vector<std::string>& expected) {
  // Counts are kept per word, so a word expected twice must be printed at least twice.
  std::map<std::string, int> printed;
  for (const TPdfWord& word : words) {
    ++printed[word.Text];
    EXPECT_EQ(word.Text.find("\u2026"), std::string::npos) << word.Text << " is cut short";
  }
  std::map<std::string, int> wanted;
  for (const std::string& word : expected)
    ++wanted[word];
  for (const auto& [word, count] : wanted)
    EXPECT_GE(printed[word], count) << "\"" << word << "\" is missing";
  for (std::size_t i = 0; i < words.size(); ++i)
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      const TPdfWord& a = words[i];
      const TPdfWord& b = words[j];
      // Two words are apart if their boxes are separated along x or y; the 0.1 tolerance lets
      // boxes that touch or overlap by up to 0.1 still count as apart.
      const bool apart = a.XMax <= b.XMin + 0.1 || b.XMax <= a.XMin + 0.1 ||
                         a.YMax <= b.YMin + 0.1 || b.YMax <= a.YMin + 0.1;
      EXPECT_TRUE(apart) << "\"" << a.Text << "\" overlaps \"" << b.Text << "\"";
    }
}

} // namespace scrivana::test
