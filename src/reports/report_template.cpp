/*
 * Maps a page setup's paper size to its printed width and height in millimetres, turning the paper
 * by the orientation. It also names each element body's kind by the XML element name that the
 * template format writes and reads.
 */
#include "reports/report_template.h"

#include "reports/detail/overloaded.h"

#include <utility>

namespace scrivana::reports {
namespace {

// Portrait width and height in mm.
std::pair<double, double> PaperOf(const TPageSetup& page) {
  // Each named size returns its portrait width and height. Custom breaks out of the switch and
  // falls through to the setup's own CustomWidth and CustomHeight.
  switch (page.Size) {
  case TPaperSize::A4:
    return {210, 297};
  case TPaperSize::A3:
    return {297, 420};
  case TPaperSize::A5:
    return {148, 210};
  case TPaperSize::Letter:
    return {215.9, 279.4};
  case TPaperSize::Legal:
    return {215.9, 355.6};
  case TPaperSize::Custom:
    break;
  }
  return {page.CustomWidth, page.CustomHeight};
}

} // namespace

double TPageSetup::PageWidth() const {
  const auto [width, height] = PaperOf(*this);
  // Landscape swaps the pair: A4 landscape gives a width of 297 and a height of 210.
  return Orientation == TOrientation::Portrait ? width : height;
}

double TPageSetup::PageHeight() const {
  const auto [width, height] = PaperOf(*this);
  return Orientation == TOrientation::Portrait ? height : width;
}

std::string_view ElementTypeName(const TElementBody& body) {
  // std::visit runs the lambda for the alternative the variant holds. The writer names each
  // element's XML node with this, and ReadBody dispatches on the same names.
  return std::visit(
      detail::TOverloaded{[](const TLabel&) { return std::string_view("label"); },
                          [](const TDbText&) { return std::string_view("dbText"); },
                          [](const TDbMemo&) { return std::string_view("dbMemo"); },
                          [](const TDbCheckBox&) { return std::string_view("dbCheckBox"); },
                          [](const TCheckBox&) { return std::string_view("checkBox"); },
                          [](const TShape&) { return std::string_view("shape"); },
                          [](const TImage&) { return std::string_view("image"); },
                          [](const TRichText&) { return std::string_view("richText"); }},
      body);
}

} // namespace scrivana::reports
