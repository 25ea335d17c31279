#pragma once

#include "platform/pdf/raster_image.h"
#include "reports/pdf_words.h"
#include "reports/report_template.h"

#include <string>
#include <vector>

// What poppler's tools and qpdf see in a PDF, for the FP17 PDF tests: positions, pages and
// pixels come from outside the code that drew them.
namespace scrivana::test {

// The page count pdfinfo reads.
int PdfPageCount(const std::string& pdf);

// Pixels of a rendered page whose red, green or blue is below 128, inside a box in mm from the
// page's top-left corner; the image was rendered at dpi.
int DarkPixels(const pdf::TRasterImage& image, double dpi, double x, double y, double w, double h);
// Pixels inside the box that differ between two renderings of the same size.
int DifferentPixels(const pdf::TRasterImage& a, const pdf::TRasterImage& b, double dpi, double x,
                    double y, double w, double h);

// The words of a layout's labels and rich texts, as a reader of the printed page sees them.
std::vector<std::string> StaticWords(const reports::TReportTemplate& layout);
// Every expected word is printed whole (none cut short with an ellipsis), and no two words of
// the page overlap. Checks with gtest.
void ExpectWholeWordsApart(const std::vector<TPdfWord>& words,
                           const std::vector<std::string>& expected);

} // namespace scrivana::test
