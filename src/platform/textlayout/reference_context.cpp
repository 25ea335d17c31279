/*
 * Sets up pango text layout independent of any drawing target. Each thread gets one
 * FreeType-backed cairo font map. Contexts are fixed at 72 dpi with no hinting and no rounding of
 * glyph positions, and font descriptions are built field by field.
 */
#include "platform/textlayout/reference_context.h"

#include <cmath>
#include <string>

namespace scrivana::textlayout {

PangoFontMap* ThreadFontMap() {
  // thread_local makes the map on a thread's first call and unrefs it through TGObject when the
  // thread ends.
  thread_local TGObject<PangoFontMap> fontMap(
      pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  return fontMap.get();
}

TGObject<PangoContext> NewReferenceContext() {
  TGObject<PangoContext> context(pango_font_map_create_context(ThreadFontMap()));
  // At 72 dpi one point is one layout unit, whatever the later target's resolution.
  pango_cairo_context_set_resolution(context.get(), 72);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context.get(), options);
  // pango keeps its own copy of the options, so they can be destroyed here.
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context.get(), FALSE);
  return context;
}

TFontDescription NewFontDescription(std::string_view family, double sizePoints, bool bold,
                                    bool italic) {
  TFontDescription description(pango_font_description_new());
  // The temporary std::string provides the terminating null; pango copies the family before it
  // goes.
  pango_font_description_set_family(description.get(), std::string(family).c_str());
  // Sizes are in pango units, rounded: 10.5 points × PANGO_SCALE (1024) gives 10752.
  pango_font_description_set_size(description.get(),
                                  static_cast<gint>(std::lround(sizePoints * PANGO_SCALE)));
  pango_font_description_set_weight(description.get(),
                                    bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description.get(),
                                   italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return description;
}

} // namespace scrivana::textlayout
