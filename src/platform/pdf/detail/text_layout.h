#pragma once

#include "platform/pdf/canvas.h"
#include "platform/textlayout/reference_context.h"

#include <cairo.h>
#include <memory>
#include <pango/pangocairo.h>

namespace scrivana::pdf::detail {

using textlayout::TGObjectUnref;
using TPangoContext = textlayout::TGObject<PangoContext>;
using TPangoLayout = textlayout::TGObject<PangoLayout>;
using textlayout::TFontDescription;

// The thread's font map and the reference setting, shared with the report engine.
using textlayout::NewReferenceContext;
using textlayout::ThreadFontMap;

TFontDescription Describe(const TFont& font);

// A layout of text (plain or Pango markup) in font, in points, broken at widthPoints when that
// is > 0 and wrap is set. Throws EPdfError (InvalidText) for text that is not UTF-8 or markup that
// does not parse.
TPangoLayout MakeLayout(PangoContext* context, std::string_view text, bool markup,
                        const TFont& font, double widthPoints, bool wrap, TTextAlign align);

} // namespace scrivana::pdf::detail
