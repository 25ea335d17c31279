#pragma once

#include "platform/textlayout/reference_context.h"
#include "reports/report_template.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <string>
#include <string_view>
#include <vector>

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

// Layouts of short texts kept for one render of many pages, so that what every page repeats (its
// labels, a heading's values) is laid out once: a layout depends only on the text, its format and
// the box's width. Belongs to one thread, like the layouts' context.
class TTextLayouts {
public:
  // Null when no layout of this text, format and width is kept.
  PangoLayout* Find(std::string_view text, const TTextFormat& format, double width) const;
  // Takes the layout over, leaving layout empty, unless the text is long (a memo's page of lines
  // seldom repeats) or enough layouts are kept already; then layout stays the caller's.
  void Keep(std::string_view text, const TTextFormat& format, double width,
            textlayout::TGObject<PangoLayout>& layout);

private:
  struct TEntry {
    std::string Text;
    TTextFormat Format;
    double Width = 0;
    textlayout::TGObject<PangoLayout> Layout;
  };
  std::vector<TEntry> FEntries;
};

// Lays the text out in context (a reference context) and draws the lines that fit the box whole.
// Without word wrap each line of the text is one line on the page, cut to the box's width with
// "…". attributes (may be null) style stretches of the text. With layouts, a text without
// attributes is laid out only when it is not kept there, and then kept.
void DrawLaidOutText(cairo_t* cr, PangoContext* context, std::string_view text,
                     const TTextFormat& format, const TBox& box, PangoAttrList* attributes,
                     TTextLayouts* layouts = nullptr);

// Draws the text as DrawLaidOutText draws it when pango would lay it out as fixed-pitch lines:
// left-aligned, not underlined, every character printable ASCII or a line break, each line
// narrower than the box, and the font's ASCII glyphs one per character with one advance. Returns
// false and draws nothing for any other text, which then needs DrawLaidOutText.
bool DrawFixedPitchText(cairo_t* cr, PangoContext* context, std::string_view text,
                        const TTextFormat& format, const TBox& box);

} // namespace scrivana::reports::detail
