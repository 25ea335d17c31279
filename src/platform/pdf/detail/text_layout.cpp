/*
 * Builds a Pango layout for a string in a program font. The text is checked as UTF-8 first.
 * Markup, when asked for, is parsed into attributes and stripped text. The font's underline and
 * strike-out go in ahead of those attributes, and width, wrapping and alignment are set last.
 * Describe turns a TFont into the font description the layout takes.
 */
#include "platform/pdf/detail/text_layout.h"

#include "platform/pdf/pdf_error.h"

#include <string>

namespace scrivana::pdf::detail {

TFontDescription Describe(const TFont& font) {
  return textlayout::NewFontDescription(font.Family, font.Size, font.Bold, font.Italic);
}

TPangoLayout MakeLayout(PangoContext* context, std::string_view text, bool markup,
                        const TFont& font, double widthPoints, bool wrap, TTextAlign align) {
  // Both plain text and markup are checked here, so bad bytes always come out as InvalidText,
  // whichever path follows.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    throw EPdfError(TPdfErrorKind::InvalidText, "text that is not UTF-8");
  TPangoLayout layout(pango_layout_new(context));
  TFontDescription description = Describe(font);
  pango_layout_set_font_description(layout.get(), description.get());

  // Each branch leaves this holding one list: the one markup parsing made, or a new empty one. It
  // is unreferenced once the layout has taken its own reference.
  PangoAttrList* attributes = nullptr;
  if (markup) {
    char* plain = nullptr;
    GError* error = nullptr;
    // The 0 means no accelerator marker. The stripped text goes to plain and the spans become
    // attributes.
    if (!pango_parse_markup(text.data(), static_cast<int>(text.size()), 0, &attributes, &plain,
                            nullptr, &error)) {
      // The message is copied into a string before the error is cleared, since the text belongs to
      // the GError.
      const std::string reason = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      throw EPdfError(TPdfErrorKind::InvalidText, "markup that does not parse: " + reason);
    }
    // plain is NUL-terminated, so -1 lets Pango measure it.
    pango_layout_set_text(layout.get(), plain, -1);
    g_free(plain);
  } else {
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    attributes = pango_attr_list_new();
  }
  // Inserted before the markup's own, so that a <u> or <s> span still decides for its text.
  if (font.Underline)
    pango_attr_list_insert_before(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (font.StrikeOut)
    pango_attr_list_insert_before(attributes, pango_attr_strikethrough_new(TRUE));
  pango_layout_set_attributes(layout.get(), attributes);
  pango_attr_list_unref(attributes);

  // Without a positive width nothing wraps: each paragraph stays one line as wide as its text.
  if (wrap && widthPoints > 0) {
    // Pango works in 1/PANGO_SCALE units: at a scale of 1024, 100 points becomes 102400.
    pango_layout_set_width(layout.get(), static_cast<int>(widthPoints * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_alignment(layout.get(), align == TTextAlign::Right    ? PANGO_ALIGN_RIGHT
                                           : align == TTextAlign::Centre ? PANGO_ALIGN_CENTER
                                                                         : PANGO_ALIGN_LEFT);
  return layout;
}

} // namespace scrivana::pdf::detail
