#pragma once

#include "platform/pdf/geometry.h"
#include "platform/pdf/raster_image.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivana::pdf {

class TPdfDocument;

enum class TTextAlign { Left, Centre, Right };

struct TFont {
  std::string Family = "Liberation Sans"; // a fontconfig family; see TCanvas::ResolvedFamily
  double Size = 12;                       // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  TRgbColour Colour = Black;
};

struct TTextOptions {
  TTextAlign Align = TTextAlign::Left; // within the box width; no effect when the width is <= 0
  // Lines break at the box width (between words, inside a word longer than a line) when the width
  // is > 0; otherwise only at line breaks in the text.
  bool WordWrap = true;
  // box.Y is the first line's baseline instead of its top.
  bool FirstBaselineAtTop = false;
};

struct TStroke {
  TRgbColour Colour = Black;
  double Width = 0.35; // millimetres
};

// How a shape is painted: filled first, then outlined; either may be absent.
struct TPaint {
  std::optional<TRgbColour> Fill;
  std::optional<TStroke> Stroke;
};

struct TTextLayout {
  int LinesDrawn = 0; // lines that fit the box height (all when the height is <= 0)
  int LinesTotal = 0; // lines the text breaks into at the box width
  double Height = 0;  // millimetres from the top of the first line to the bottom of the last drawn
  bool Cut() const { return LinesDrawn < LinesTotal; }
};

// Drawing in millimetres from the top-left corner of the current page, y growing downwards;
// font sizes in points. The same calls draw the same thing on a PDF page (TPdfCanvas) and on a
// bitmap (TRasterCanvas): text is laid out once at 72 dpi with hinting and glyph-position
// rounding off, so lines break at the same places on both.
//
// A canvas belongs to one thread at a time; canvases on different threads share nothing but each
// thread's font map.
class TCanvas {
public:
  virtual ~TCanvas();
  TCanvas(TCanvas&&) noexcept;
  TCanvas& operator=(TCanvas&&) noexcept;

  // Lays text (UTF-8) out in box and draws it. Lines that do not fit the box height are left out
  // whole, never clipped, so no hidden text stays in a PDF. Throws EPdfError (InvalidText) when
  // text is not UTF-8.
  TTextLayout DrawText(const TMmRect& box, std::string_view text, const TFont& font,
                       const TTextOptions& options = {});
  // The same with Pango markup (<b>, <i>, <u>, <span foreground="#rrggbb" size="10pt">, line
  // breaks as "\n") over the base font. Throws EPdfError (InvalidText) for markup that does not
  // parse.
  TTextLayout DrawMarkup(const TMmRect& box, std::string_view markup, const TFont& font,
                         const TTextOptions& options = {});
  // What DrawText would lay out, without drawing.
  TTextLayout MeasureText(const TMmRect& box, std::string_view text, const TFont& font,
                          const TTextOptions& options = {}) const;
  // The width of text on one line, in millimetres.
  double TextWidth(std::string_view text, const TFont& font) const;

  void DrawRect(const TMmRect& rect, const TPaint& paint);
  void DrawRoundRect(const TMmRect& rect, double radiusMm, const TPaint& paint);
  void DrawEllipse(const TMmRect& rect, const TPaint& paint);
  void DrawLine(TMmPoint from, TMmPoint to, const TStroke& stroke);
  // The image stretched to rect, its transparency kept.
  void DrawImage(const TMmRect& rect, const TRasterImage& image);

  // The family fontconfig gives for font on this machine. Font fallback is silent: compare this
  // with font.Family to find out that a family is missing.
  static std::string ResolvedFamily(const TFont& font);
  // Loads fontconfig's configuration and font list on the calling thread. Call once at start,
  // before worker threads draw, so the first drawing calls do not all pay for it at once.
  static void WarmUpFonts();

protected:
  struct TImpl;
  explicit TCanvas(std::unique_ptr<TImpl> impl);
  std::unique_ptr<TImpl> FImpl;
};

// A PDF drawn page by page in memory (no temporary file). A one-page TPdfCanvas is the usual
// overlay to stamp onto a page of another document (TPdfDocument::StampPage).
class TPdfCanvas : public TCanvas {
public:
  // The first page, widthMm by heightMm.
  TPdfCanvas(double widthMm, double heightMm);

  // Ends the current page; what is drawn next goes on a new page of the given size.
  void AddPage(double widthMm, double heightMm);
  int PageCount() const;

  // The finished PDF. The canvas draws nothing afterwards (a drawing call throws
  // std::logic_error).
  std::string FinishPdf();
  // The finished PDF, loaded.
  TPdfDocument Finish();
};

// A bitmap to draw on, transparent to begin with.
class TRasterCanvas : public TCanvas {
public:
  // widthPx by heightPx pixels, at dpi dots per inch: one millimetre is dpi / 25.4 pixels and a
  // point of font size dpi / 72. Throws std::invalid_argument for a size outside 1 to 16384.
  TRasterCanvas(int widthPx, int heightPx, double dpi = 72);

  // What has been drawn so far, as Rgba.
  TRasterImage Image() const;
};

} // namespace scrivana::pdf
