#include "reports/detail/text_drawing.h"

#include "platform/textlayout/reference_context.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace scrivana::reports::detail {
namespace {

using textlayout::TFontDescription;
using textlayout::TGObject;

struct TAttrListDeleter {
  void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};
using TAttrList = std::unique_ptr<PangoAttrList, TAttrListDeleter>;

struct TLayoutIterDeleter {
  void operator()(PangoLayoutIter* iter) const { pango_layout_iter_free(iter); }
};
using TLayoutIter = std::unique_ptr<PangoLayoutIter, TLayoutIterDeleter>;

TFontDescription NewFontDescription(const TFont& font) {
  return textlayout::NewFontDescription(font.Family, font.Size, font.Bold, font.Italic);
}

void SetColour(cairo_t* cr, const TColour& colour) {
  cairo_set_source_rgb(cr, colour.R / 255.0, colour.G / 255.0, colour.B / 255.0);
}

// Text from datasets and files is not always valid UTF-8; pango refuses such text.
std::string ValidUtf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return std::string(text);
  std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
  return std::string(valid.get());
}

// Line breaks as "\n" alone: a lone CR would start a paragraph that the cutting does not see.
std::string WithLfBreaks(std::string text) {
  std::size_t at = 0;
  while ((at = text.find('\r', at)) != std::string::npos) {
    if (at + 1 < text.size() && text[at + 1] == '\n')
      text.erase(at, 1);
    else
      text[at] = '\n';
  }
  return text;
}

TGObject<PangoLayout> NewLayout(PangoContext* context, const std::string& text,
                                const TTextFormat& format, PangoAttrList* attributes) {
  TGObject<PangoLayout> layout(pango_layout_new(context));
  const TFontDescription description = NewFontDescription(format.Font);
  pango_layout_set_font_description(layout.get(), description.get());
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  TAttrList list(attributes ? pango_attr_list_copy(attributes) : pango_attr_list_new());
  if (format.Font.Underline)
    pango_attr_list_insert_before(list.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  pango_layout_set_attributes(layout.get(), list.get());
  return layout;
}

// The line cut to the width with "…" at its end when it is wider. pango's own ellipsis would
// only hide the cut text: the PDF would still carry it for text extraction to find.
std::string FitLine(PangoContext* context, const std::string& line, const TTextFormat& format,
                    double width) {
  const TGObject<PangoLayout> layout = NewLayout(context, line, format, nullptr);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  if (logical.width <= width * PANGO_SCALE)
    return line;
  static constexpr char Ellipsis[] = "\u2026";
  PangoRectangle ellipsis;
  pango_layout_get_extents(NewLayout(context, Ellipsis, format, nullptr).get(), nullptr, &ellipsis);
  const double room = width * PANGO_SCALE - ellipsis.width;
  if (room < 0)
    return {};
  int index = 0;
  int trailing = 0;
  pango_layout_xy_to_index(layout.get(), static_cast<int>(room), logical.height / 2, &index,
                           &trailing);
  // The character under the cut is left out: the part before it ends left of the cut.
  std::string prefix = line.substr(0, static_cast<std::size_t>(index));
  while (!prefix.empty() && prefix.back() == ' ')
    prefix.pop_back();
  return prefix + Ellipsis;
}

std::string FitLines(PangoContext* context, const std::string& text, const TTextFormat& format,
                     double width) {
  std::string fitted;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    fitted += FitLine(context, text.substr(start, end - start), format, width);
    if (end == std::string::npos)
      return fitted;
    fitted += '\n';
    start = end + 1;
  }
}

constexpr char FirstPrintable = 0x20;
constexpr char LastPrintable = 0x7e;
constexpr int PrintableCount = LastPrintable - FirstPrintable + 1;

// A font as pango lays out printable ASCII in it, measured once: one glyph per character, all of
// one advance, none moved off its place; the height and ascent of a line of text and the height
// of an empty line (pango takes them from the font's metrics), in pango units.
struct TFixedPitchFont {
  TGObject<PangoFont> Font;
  PangoGlyph Glyphs[PrintableCount] = {};
  int Advance = 0;
  int TextHeight = 0;
  int TextAscent = 0;
  int EmptyHeight = 0;
};

struct TLineExtents {
  int Y = 0;
  int Height = 0;
  int Ascent = 0;
};

// The font's measures taken from pango's own layout of every ordered pair of printable
// characters on one line, a short line and an empty one; nothing when pango does anything there
// that a fixed advance would not reproduce (several runs, a fallback font, a glyph that depends on
// its neighbour, kerning, offsets, missing glyphs) or the family is not monospaced.
std::optional<TFixedPitchFont> MeasureFixedPitchFont(PangoContext* context, const TFont& font) {
  std::string text;
  for (char first = FirstPrintable; first <= LastPrintable; ++first)
    for (char second = FirstPrintable; second <= LastPrintable; ++second)
      text.append({first, second});
  const int probeLength = static_cast<int>(text.size());
  text += "\nA\n";
  TTextFormat format;
  format.Font = font;
  const TGObject<PangoLayout> layout = NewLayout(context, text, format, nullptr);
  if (pango_layout_get_line_count(layout.get()) != 3)
    return std::nullopt;
  const PangoLayoutLine* first = pango_layout_get_line_readonly(layout.get(), 0);
  if (!first->runs || first->runs->next)
    return std::nullopt;
  const auto* run = static_cast<const PangoGlyphItem*>(first->runs->data);
  const PangoGlyphString* glyphs = run->glyphs;
  PangoFont* runFont = run->item->analysis.font;
  if (run->item->offset != 0 || glyphs->num_glyphs != probeLength ||
      !PANGO_IS_CAIRO_FONT(runFont) || run->item->analysis.extra_attrs ||
      !pango_font_family_is_monospace(pango_font_face_get_family(pango_font_get_face(runFont))))
    return std::nullopt;
  TFixedPitchFont measured;
  measured.Advance = glyphs->glyphs[0].geometry.width;
  if (measured.Advance <= 0)
    return std::nullopt;
  // Each character's glyph from the pairs that begin with a blank; every other place must show
  // the same one.
  for (int i = 0; i < PrintableCount; ++i)
    measured.Glyphs[i] = glyphs->glyphs[2 * i + 1].glyph;
  for (int i = 0; i < probeLength; ++i) {
    const PangoGlyphInfo& glyph = glyphs->glyphs[i];
    if (glyphs->log_clusters[i] != i || glyph.geometry.width != measured.Advance ||
        glyph.geometry.x_offset != 0 || glyph.geometry.y_offset != 0 ||
        glyph.glyph == PANGO_GLYPH_EMPTY || (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0 ||
        glyph.glyph != measured.Glyphs[text[static_cast<std::size_t>(i)] - FirstPrintable])
      return std::nullopt;
  }

  std::vector<TLineExtents> lines;
  const TLayoutIter iter(pango_layout_get_iter(layout.get()));
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
    if (logical.x != 0)
      return std::nullopt;
    lines.push_back(
        {logical.y, logical.height, pango_layout_iter_get_baseline(iter.get()) - logical.y});
  } while (pango_layout_iter_next_line(iter.get()));
  // Lines of text stack at one height, and an empty line starts where the text above ends.
  if (lines.size() != 3 || lines[0].Y != 0 || lines[1].Y != lines[0].Height ||
      lines[1].Height != lines[0].Height || lines[1].Ascent != lines[0].Ascent ||
      lines[2].Y != lines[1].Y + lines[1].Height)
    return std::nullopt;
  measured.TextHeight = lines[0].Height;
  measured.TextAscent = lines[0].Ascent;
  measured.EmptyHeight = lines[2].Height;
  measured.Font.reset(PANGO_FONT(g_object_ref(run->item->analysis.font)));
  return measured;
}

// Null when the font is not fixed-pitch for printable ASCII. Measured once per font and thread:
// the fonts belong to the thread's font map, and every reference context of the thread loads the
// same ones.
const TFixedPitchFont* FixedPitchFont(PangoContext* context, const TFont& font) {
  using TKey = std::tuple<std::string, double, bool, bool>;
  thread_local std::map<TKey, std::optional<TFixedPitchFont>> fonts;
  TKey key{font.Family, font.Size, font.Bold, font.Italic};
  auto found = fonts.find(key);
  if (found == fonts.end())
    found = fonts.emplace(std::move(key), MeasureFixedPitchFont(context, font)).first;
  return found->second ? &*found->second : nullptr;
}

} // namespace

PangoLayout* TTextLayouts::Find(std::string_view text, const TTextFormat& format,
                                double width) const {
  for (const TEntry& entry : FEntries)
    if (entry.Width == width && entry.Text == text && entry.Format == format)
      return entry.Layout.get();
  return nullptr;
}

void TTextLayouts::Keep(std::string_view text, const TTextFormat& format, double width,
                        TGObject<PangoLayout>& layout) {
  constexpr std::size_t MaxText = 512;
  constexpr std::size_t MaxLayouts = 128;
  if (text.size() > MaxText || FEntries.size() >= MaxLayouts)
    return;
  FEntries.push_back({std::string(text), format, width, std::move(layout)});
}

void DrawLaidOutText(cairo_t* cr, PangoContext* context, std::string_view text,
                     const TTextFormat& format, const TBox& box, PangoAttrList* attributes,
                     TTextLayouts* layouts) {
  if (text.empty() || box.W <= 0)
    return;
  if (attributes)
    layouts = nullptr;
  PangoLayout* layout = layouts ? layouts->Find(text, format, box.W) : nullptr;
  TGObject<PangoLayout> made;
  if (!layout) {
    std::string valid = WithLfBreaks(ValidUtf8(text));
    if (!format.WordWrap)
      valid = FitLines(context, valid, format, box.W);
    made = NewLayout(context, valid, format, attributes);
    layout = made.get();
    pango_layout_set_width(layout, static_cast<int>(std::ceil(box.W * PANGO_SCALE)));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, format.Alignment == TAlignment::Centre  ? PANGO_ALIGN_CENTER
                                       : format.Alignment == TAlignment::Right ? PANGO_ALIGN_RIGHT
                                                                               : PANGO_ALIGN_LEFT);
    if (layouts)
      layouts->Keep(text, format, box.W, made);
  }

  SetColour(cr, format.Colour);
  const TLayoutIter iter(pango_layout_get_iter(layout));
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
    // Clipping would leave the cut lines in the file for text extraction to find.
    if (static_cast<double>(logical.y + logical.height) / PANGO_SCALE > box.H + LineSlack)
      break;
    const double baseline =
        static_cast<double>(pango_layout_iter_get_baseline(iter.get())) / PANGO_SCALE;
    cairo_move_to(cr, box.X + static_cast<double>(logical.x) / PANGO_SCALE, box.Y + baseline);
    pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter.get()));
  } while (pango_layout_iter_next_line(iter.get()));
  // Drawing text leaves the current point at its end; the next shape must not start there.
  cairo_new_path(cr);
}

bool DrawFixedPitchText(cairo_t* cr, PangoContext* context, std::string_view text,
                        const TTextFormat& format, const TBox& box) {
  if (text.empty() || box.W <= 0 || format.Alignment != TAlignment::Left || format.Font.Underline)
    return false;
  // Every line must fit as it stands: wrapping and cutting with "…" are pango's.
  std::size_t longest = 0;
  std::size_t lineLength = 0;
  for (const char c : text) {
    if (c == '\n') {
      lineLength = 0;
    } else if (c < FirstPrintable || c > LastPrintable) {
      return false;
    } else {
      longest = std::max(longest, ++lineLength);
    }
  }
  const TFixedPitchFont* font = FixedPitchFont(context, format.Font);
  if (!font || static_cast<double>(longest) * font->Advance > box.W * PANGO_SCALE)
    return false;

  SetColour(cr, format.Colour);
  cairo_save(cr);
  cairo_set_scaled_font(cr, pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font->Font.get())));
  // As pango's cairo renderer does: the text and its clusters go along where the target keeps
  // text (a PDF), so that the glyphs extract as these characters.
  const bool keepsText = cairo_surface_has_show_text_glyphs(cairo_get_target(cr));
  std::vector<cairo_glyph_t> glyphs;
  std::vector<cairo_text_cluster_t> clusters;
  long long top = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    const int height = line.empty() ? font->EmptyHeight : font->TextHeight;
    // Clipping would leave the cut lines in the file for text extraction to find.
    if (static_cast<double>(top + height) / PANGO_SCALE > box.H + LineSlack)
      break;
    if (!line.empty()) {
      cairo_move_to(cr, box.X, box.Y + static_cast<double>(top + font->TextAscent) / PANGO_SCALE);
      double x = 0;
      double y = 0;
      cairo_get_current_point(cr, &x, &y);
      glyphs.resize(line.size());
      for (std::size_t i = 0; i < line.size(); ++i)
        glyphs[i] = {
            font->Glyphs[line[i] - FirstPrintable],
            x + static_cast<double>(static_cast<long long>(i) * font->Advance) / PANGO_SCALE, y};
      if (keepsText) {
        clusters.assign(line.size(), cairo_text_cluster_t{1, 1});
        cairo_show_text_glyphs(cr, line.data(), static_cast<int>(line.size()), glyphs.data(),
                               static_cast<int>(glyphs.size()), clusters.data(),
                               static_cast<int>(clusters.size()),
                               static_cast<cairo_text_cluster_flags_t>(0));
      } else {
        cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
      }
    }
    top += height;
    if (end == text.size())
      break;
    start = end + 1;
  }
  cairo_restore(cr);
  // Drawing text leaves the current point at its end; the next shape must not start there.
  cairo_new_path(cr);
  return true;
}

} // namespace scrivana::reports::detail
