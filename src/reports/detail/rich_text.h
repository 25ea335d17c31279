#pragma once

#include "reports/report_template.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::reports::detail {

// A stretch of rich text's plain text in one style; sizes in points.
struct TRichRun {
  std::size_t Start = 0; // bytes into TRichContent::Text
  std::size_t End = 0;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  std::optional<TColour> Colour;
  std::optional<double> Size;
};

// Rich text as plain text (HTML blank runs collapsed to one blank, "\n" for <br/> and between
// paragraphs) and the runs that style it; text outside every tag has no run.
struct TRichContent {
  std::string Text;
  std::vector<TRichRun> Runs;
};

// Tags nested deeper than this are refused: rich text of a form nests a few.
inline constexpr std::size_t MaxRichTextDepth = 64;

// Empty when html is within the subset TRichText describes; otherwise what is wrong with it,
// without quoting its text.
std::string CheckRichText(std::string_view html);
// Throws std::invalid_argument with CheckRichText's description.
TRichContent ParseRichText(std::string_view html);

} // namespace scrivana::reports::detail
