#pragma once

#include "platform/pdf/canvas.h"

#include <cairo.h>
#include <memory>
#include <pango/pangocairo.h>

namespace scrivana::pdf::detail {

template <class T, void (*Free)(T*)> struct TFree {
  void operator()(T* pointer) const { Free(pointer); }
};
struct TGObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using TPangoContext = std::unique_ptr<PangoContext, TGObjectUnref>;
using TPangoLayout = std::unique_ptr<PangoLayout, TGObjectUnref>;
using TFontDescription =
    std::unique_ptr<PangoFontDescription, TFree<PangoFontDescription, pango_font_description_free>>;

// The calling thread's font map: pango is thread-safe only with a font map per thread.
PangoFontMap* ThreadFontMap();

// A new context on the thread's font map in the reference setting every layout is made in:
// 72 dpi, no hinting of metrics or outlines, glyph positions not rounded. The same text then breaks
// into the same lines on a PDF and on a bitmap of any resolution.
TPangoContext NewReferenceContext();

TFontDescription Describe(const TFont& font);

// A layout of text (plain or Pango markup) in font, in points, broken at widthPoints when that
// is > 0 and wrap is set. Throws EPdfError (InvalidText) for text that is not UTF-8 or markup that
// does not parse.
TPangoLayout MakeLayout(PangoContext* context, std::string_view text, bool markup,
                        const TFont& font, double widthPoints, bool wrap, TTextAlign align);

} // namespace scrivana::pdf::detail
