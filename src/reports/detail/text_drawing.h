#pragma once

#include "reports/report_template.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <string_view>

// How the report engine draws a text element's lines. Two ways give the same page: pango lays any
// text out; lines of printable ASCII in a font whose ASCII glyphs all share one advance are placed
// directly at that advance, as pango would place them, without laying them out.
namespace scrivana::reports::detail {

// A box in points on the page.
struct TBox {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
};

// A line may reach this far (points) below its box and still be drawn: rounding, not overflow.
inline constexpr double LineSlack = 0.01;

// Lays the text out in context (a reference context) and draws the lines that fit the box whole.
// Without word wrap each line of the text is one line on the page, cut to the box's width with
// "…". attributes (may be null) style stretches of the text.
void DrawLaidOutText(cairo_t* cr, PangoContext* context, std::string_view text,
                     const TTextFormat& format, const TBox& box, PangoAttrList* attributes);

// Draws the text as DrawLaidOutText draws it when pango would lay it out as fixed-pitch lines:
// left-aligned, not underlined, every character printable ASCII or a line break, each line
// narrower than the box, and the font's ASCII glyphs one per character with one advance. Returns
// false and draws nothing for any other text, which then needs DrawLaidOutText.
bool DrawFixedPitchText(cairo_t* cr, PangoContext* context, std::string_view text,
                        const TTextFormat& format, const TBox& box);

} // namespace scrivana::reports::detail
