#pragma once

#include <memory>
#include <pango/pangocairo.h>
#include <string_view>

// The pango setting every text is laid out in, whatever it is drawn on later: the PDF toolkit's
// canvas and the report engine both make their layouts here, so the same text breaks into the
// same lines on a PDF and on a bitmap of any resolution.
namespace scrivana::textlayout {

struct TGObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using TGObject = std::unique_ptr<T, TGObjectUnref>;

struct TFontDescriptionFree {
  void operator()(PangoFontDescription* description) const {
    pango_font_description_free(description);
  }
};
using TFontDescription = std::unique_ptr<PangoFontDescription, TFontDescriptionFree>;

// The calling thread's font map, made on first use and kept for the thread's life: pango's font
// maps are not safe to share between threads, and fonts are then loaded once per thread.
PangoFontMap* ThreadFontMap();

// A new context on the thread's font map in the reference setting: 72 dpi, no hinting of metrics
// or outlines, glyph positions not rounded. It is never updated from a drawing target, which
// would bring the target's resolution and hinting back in.
TGObject<PangoContext> NewReferenceContext();

// A font by family, size in points and style, set field by field (parsing "Family Size" text
// misreads families with blanks in them).
TFontDescription NewFontDescription(std::string_view family, double sizePoints, bool bold,
                                    bool italic);

} // namespace scrivana::textlayout
