/*
 * Draws through cairo, with text laid out by pango: TImpl owns a cairo surface and context, a
 * pango context and, for a PDF, the buffer the surface streams into. ForPdf and ForRaster build
 * the surface and scale the context so that every shape call works in millimetres, while text is
 * laid out in points and scaled back. A PDF's bytes exist only after FinishPdf, which also stops
 * all drawing; a bitmap's premultiplied pixels are turned into straight RGBA on each Image call.
 */
#include "platform/pdf/canvas.h"

#include "platform/capi/output_buffer.h"
#include "platform/pdf/detail/text_layout.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"

#include <algorithm>
#include <cairo-pdf.h>
#include <cmath>
#include <fontconfig/fontconfig.h>
#include <limits>
#include <new>
#include <numbers>
#include <stdexcept>

namespace scrivana::pdf {

namespace {

// Throws for a cairo object in an error state: std::bad_alloc when it ran out of memory.
void CheckCairo(cairo_status_t status, const char* what) {
  // Out of memory becomes std::bad_alloc; any other failure a runtime_error naming what failed and
  // cairo's reason.
  if (status == CAIRO_STATUS_SUCCESS)
    return;
  if (status == CAIRO_STATUS_NO_MEMORY)
    throw std::bad_alloc();
  throw std::runtime_error(std::string(what) + ": " + cairo_status_to_string(status));
}

} // namespace

// Owns the cairo surface and context, the pango context used for layout, and for a PDF the buffer
// the surface streams into.
struct TCanvas::TImpl {
  // Takes surface over; throws (destroying it) when it is in an error state, such as a bitmap
  // cairo found no memory for.
  TImpl(cairo_surface_t* surface, double deviceUnitsPerMm, std::unique_ptr<capi::TOutputBuffer> pdf)
      : Surface(surface), Cairo(cairo_create(surface)), Pdf(std::move(pdf)) {
    // cairo hands out objects in an error state rather than null; they must not be drawn on.
    cairo_status_t status = cairo_surface_status(Surface);
    // A context made on a failed surface fails too, so the surface's status is the one worth
    // reporting.
    if (status == CAIRO_STATUS_SUCCESS)
      status = cairo_status(Cairo);
    // A throwing constructor skips the destructor, so the cairo objects are released here.
    try {
      CheckCairo(status, "cairo could not make the surface to draw on");
      Context = detail::NewReferenceContext();
    } catch (...) {
      cairo_destroy(Cairo);
      cairo_surface_destroy(Surface);
      throw;
    }
    // Every later coordinate is in millimetres: PointsPerMm for a PDF surface, which counts
    // points, or dpi / 25.4, about 11.81 at 300 dpi.
    cairo_scale(Cairo, deviceUnitsPerMm, deviceUnitsPerMm);
  }
  static std::unique_ptr<TImpl> ForPdf(double widthMm, double heightMm);
  static std::unique_ptr<TImpl> ForRaster(int widthPx, int heightPx, double dpi);
  ~TImpl() {
    cairo_destroy(Cairo);
    cairo_surface_destroy(Surface);
  }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  void CheckDrawing() const {
    if (Finished)
      throw std::logic_error("drawing on a finished canvas");
  }
  void SetColour(const TRgbColour& colour) {
    cairo_set_source_rgb(Cairo, colour.Red, colour.Green, colour.Blue);
  }
  // Fills and outlines the current path as paint says, then clears it.
  void Paint(const TPaint& paint) {
    // The preserve calls keep the path so the stroke can follow the fill along the same outline.
    if (paint.Fill) {
      SetColour(*paint.Fill);
      cairo_fill_preserve(Cairo);
    }
    if (paint.Stroke) {
      SetColour(paint.Stroke->Colour);
      cairo_set_line_width(Cairo, paint.Stroke->Width);
      cairo_stroke_preserve(Cairo);
    }
    cairo_new_path(Cairo);
  }
  TTextLayout Text(const TMmRect& box, std::string_view text, bool markup, const TFont& font,
                   const TTextOptions& options, bool draw);

  cairo_surface_t* Surface;
  cairo_t* Cairo = nullptr;
  detail::TPangoContext Context;
  std::unique_ptr<capi::TOutputBuffer> Pdf; // what a PDF surface has written so far
  bool Finished = false;
  // The surface starts with its first page open; AddPage counts each further one.
  int Pages = 1;
};

// Lays text out in points, counts every line and keeps those whose bottom stays within the box
// height; draw only decides whether kept lines are rendered, so measuring and drawing report the
// same numbers.
TTextLayout TCanvas::TImpl::Text(const TMmRect& box, std::string_view text, bool markup,
                                 const TFont& font, const TTextOptions& options, bool draw) {
  const double widthPoints = MmToPoints(box.W);
  const bool wrap = options.WordWrap && widthPoints > 0;
  detail::TPangoLayout layout = detail::MakeLayout(Context.get(), text, markup, font, widthPoints,
                                                   options.WordWrap, options.Align);
  // Without wrapping pango aligns the lines to the widest one; the box decides where that goes.
  double shift = 0;
  if (!wrap && widthPoints > 0 && options.Align != TTextAlign::Left) {
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    // The box's room beside the widest line, e.g. 100 − 60 = 40 points: Right moves the block 40,
    // Centre 20; text wider than the box gets a negative shift.
    const double free = widthPoints - static_cast<double>(logical.width) / PANGO_SCALE;
    shift = options.Align == TTextAlign::Right ? free : free / 2;
  }
  // Subtracting the first baseline from every y puts that baseline at box.Y.
  const double rise =
      options.FirstBaselineAtTop
          ? static_cast<double>(pango_layout_get_baseline(layout.get())) / PANGO_SCALE
          : 0;
  // A height of 0 or less sets no limit, so every line is kept.
  const double limit = box.H > 0 ? MmToPoints(box.H) : std::numeric_limits<double>::infinity();

  if (draw) {
    cairo_save(Cairo);
    cairo_translate(Cairo, box.X, box.Y);
    // Undoing the millimetre scale lets pango's point coordinates be used unchanged inside the
    // box.
    cairo_scale(Cairo, 1 / PointsPerMm, 1 / PointsPerMm);
    SetColour(font.Colour);
  }
  TTextLayout result;
  double top = 0;
  double bottom = 0;
  bool full = false;
  PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
  do {
    ++result.LinesTotal;
    // Lines after the first one that does not fit are only counted, so Cut() can tell the text was
    // shortened.
    if (full)
      continue;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    const double lineTop = static_cast<double>(logical.y) / PANGO_SCALE - rise;
    const double lineBottom = static_cast<double>(logical.y + logical.height) / PANGO_SCALE - rise;
    // A line that does not fit is left out whole, and so is every line after it.
    if (lineBottom > limit + 1e-6) {
      full = true;
      continue;
    }
    // top comes from the first kept line and bottom from the last, so Height spans only drawn
    // lines.
    if (result.LinesDrawn == 0)
      top = lineTop;
    bottom = lineBottom;
    ++result.LinesDrawn;
    if (draw) {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
      PangoRectangle own;
      pango_layout_line_get_extents(line, nullptr, &own);
      // The iterator gives the line's extents in layout coordinates and the line its own relative
      // to its origin; the difference is that origin, where pango_cairo_show_layout_line expects
      // the current point, on the baseline.
      const double x = static_cast<double>(logical.x - own.x) / PANGO_SCALE + shift;
      const double baseline =
          static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE - rise;
      cairo_move_to(Cairo, x, baseline);
      pango_cairo_show_layout_line(Cairo, line);
    }
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  if (draw) {
    cairo_restore(Cairo);
    // Otherwise the next shape would start from where the text ended.
    cairo_new_path(Cairo);
  }
  // With no kept line both ends stay 0, so Height is 0.
  result.Height = PointsToMm(bottom - top);
  return result;
}

TCanvas::TCanvas(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
TCanvas::~TCanvas() = default;
TCanvas::TCanvas(TCanvas&&) noexcept = default;
TCanvas& TCanvas::operator=(TCanvas&&) noexcept = default;

TTextLayout TCanvas::DrawText(const TMmRect& box, std::string_view text, const TFont& font,
                              const TTextOptions& options) {
  FImpl->CheckDrawing();
  return FImpl->Text(box, text, false, font, options, true);
}

TTextLayout TCanvas::DrawMarkup(const TMmRect& box, std::string_view markup, const TFont& font,
                                const TTextOptions& options) {
  FImpl->CheckDrawing();
  return FImpl->Text(box, markup, true, font, options, true);
}

TTextLayout TCanvas::MeasureText(const TMmRect& box, std::string_view text, const TFont& font,
                                 const TTextOptions& options) const {
  // Does not check Finished, so a finished PDF canvas can still measure text.
  return FImpl->Text(box, text, false, font, options, false);
}

double TCanvas::TextWidth(std::string_view text, const TFont& font) const {
  // Width 0 without wrapping breaks only at the text's own line breaks; the result is the widest
  // line.
  detail::TPangoLayout layout =
      detail::MakeLayout(FImpl->Context.get(), text, false, font, 0, false, TTextAlign::Left);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return PointsToMm(static_cast<double>(logical.width) / PANGO_SCALE);
}

void TCanvas::DrawRect(const TMmRect& rect, const TPaint& paint) {
  FImpl->CheckDrawing();
  cairo_rectangle(FImpl->Cairo, rect.X, rect.Y, rect.W, rect.H);
  FImpl->Paint(paint);
}

void TCanvas::DrawRoundRect(const TMmRect& rect, double radiusMm, const TPaint& paint) {
  FImpl->CheckDrawing();
  // The radius is capped at half of each side: a 10 by 4 mm rectangle with radius 5 gets r = 2 and
  // round ends.
  const double r = std::max(0.0, std::min({radiusMm, rect.W / 2, rect.H / 2}));
  cairo_t* cr = FImpl->Cairo;
  const double pi = std::numbers::pi;
  // The new sub-path avoids a line from any current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, rect.X + rect.W - r, rect.Y + r, r, -pi / 2, 0);
  cairo_arc(cr, rect.X + rect.W - r, rect.Y + rect.H - r, r, 0, pi / 2);
  cairo_arc(cr, rect.X + r, rect.Y + rect.H - r, r, pi / 2, pi);
  cairo_arc(cr, rect.X + r, rect.Y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
  FImpl->Paint(paint);
}

void TCanvas::DrawEllipse(const TMmRect& rect, const TPaint& paint) {
  FImpl->CheckDrawing();
  // A side of zero would make the scale below singular, so such a rectangle draws nothing.
  if (rect.W <= 0 || rect.H <= 0)
    return;
  cairo_t* cr = FImpl->Cairo;
  cairo_save(cr);
  cairo_translate(cr, rect.X + rect.W / 2, rect.Y + rect.H / 2);
  cairo_scale(cr, rect.W / 2, rect.H / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  // The path stays in device space; the pen must not be scaled with the circle.
  cairo_restore(cr);
  FImpl->Paint(paint);
}

void TCanvas::DrawLine(TMmPoint from, TMmPoint to, const TStroke& stroke) {
  FImpl->CheckDrawing();
  cairo_move_to(FImpl->Cairo, from.X, from.Y);
  cairo_line_to(FImpl->Cairo, to.X, to.Y);
  FImpl->Paint({std::nullopt, stroke});
}

void TCanvas::DrawImage(const TMmRect& rect, const TRasterImage& image) {
  FImpl->CheckDrawing();
  if (image.Width() <= 0 || image.Height() <= 0)
    throw EPdfError(TPdfErrorKind::InvalidImage, "an image without pixels cannot be drawn");
  // An Rgba copy gives four bytes per pixel, alpha last, whatever the image's own format.
  const TRasterImage rgba = image.Converted(TPixelFormat::Rgba);
  // Cairo stores each pixel as a 32-bit word, alpha in the top byte, colour premultiplied by it.
  cairo_surface_t* surface = cairo_image_surface_create(
      image.HasAlpha() ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, image.Width(), image.Height());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw EPdfError(TPdfErrorKind::InvalidImage, "image too large to draw");
  }
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.Height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < image.Width(); ++x) {
      const std::uint8_t* p = rgba.Pixel(x, y);
      const std::uint32_t a = p[3];
      // Rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = a << 24 | premultiply(p[0]) << 16 | premultiply(p[1]) << 8 | premultiply(p[2]);
    }
  }
  // Cairo must be told its pixel data was written directly.
  cairo_surface_mark_dirty(surface);
  cairo_t* cr = FImpl->Cairo;
  cairo_save(cr);
  cairo_translate(cr, rect.X, rect.Y);
  // One image pixel becomes rect.W / width by rect.H / height millimetres.
  cairo_scale(cr, rect.W / image.Width(), rect.H / image.Height());
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_rectangle(cr, 0, 0, image.Width(), image.Height());
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
}

std::string TCanvas::ResolvedFamily(const TFont& font) {
  detail::TPangoContext context = detail::NewReferenceContext();
  detail::TFontDescription description = detail::Describe(font);
  PangoFont* loaded =
      pango_font_map_load_font(detail::ThreadFontMap(), context.get(), description.get());
  if (loaded == nullptr)
    return {};
  // got holds the description of the font actually loaded; the font itself is released at once.
  detail::TFontDescription got(pango_font_describe(loaded));
  g_object_unref(loaded);
  const char* family = pango_font_description_get_family(got.get());
  return family != nullptr ? family : "";
}

void TCanvas::WarmUpFonts() {
  // Resolving the default font after FcInit runs one whole font match on this thread.
  FcInit();
  ResolvedFamily(TFont{});
}

namespace {

// cairo's PDF write callback: a failed append returns a write error, which leaves the surface in
// an error state that FinishPdf reports.
cairo_status_t AppendPdf(void* closure, const unsigned char* data, unsigned int length) noexcept {
  return static_cast<capi::TOutputBuffer*>(closure)->Append(data, length)
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

void CheckPageSize(double widthMm, double heightMm) {
  // Viewers refuse pages of more than 200 inches a side.
  constexpr double MaxSideMm = 5080;
  // Negating the whole test also refuses NaN sizes, for which every comparison is false.
  if (!(widthMm > 0 && heightMm > 0 && widthMm <= MaxSideMm && heightMm <= MaxSideMm))
    throw std::invalid_argument("a PDF page of " + std::to_string(widthMm) + " by " +
                                std::to_string(heightMm) + " mm");
}

} // namespace

std::unique_ptr<TCanvas::TImpl> TCanvas::TImpl::ForPdf(double widthMm, double heightMm) {
  CheckPageSize(widthMm, heightMm);
  auto pdf = std::make_unique<capi::TOutputBuffer>();
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      AppendPdf, pdf.get(), MmToPoints(widthMm), MmToPoints(heightMm));
  // TImpl's destructor destroys the surface in its body, before its members, so bytes cairo writes
  // while closing still land in a live buffer.
  return std::make_unique<TImpl>(surface, PointsPerMm, std::move(pdf));
}

std::unique_ptr<TCanvas::TImpl> TCanvas::TImpl::ForRaster(int widthPx, int heightPx, double dpi) {
  constexpr int MaxSide = 16384;
  if (widthPx < 1 || heightPx < 1 || widthPx > MaxSide || heightPx > MaxSide || !(dpi > 0))
    throw std::invalid_argument("a bitmap of " + std::to_string(widthPx) + " by " +
                                std::to_string(heightPx) + " pixels at " + std::to_string(dpi) +
                                " dpi");
  // A new ARGB32 surface starts fully transparent.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, widthPx, heightPx);
  return std::make_unique<TImpl>(surface, dpi / 25.4, nullptr);
}

TPdfCanvas::TPdfCanvas(double widthMm, double heightMm)
    : TCanvas(TImpl::ForPdf(widthMm, heightMm)) {}

void TPdfCanvas::AddPage(double widthMm, double heightMm) {
  FImpl->CheckDrawing();
  CheckPageSize(widthMm, heightMm);
  // Ending the page first makes the new size apply only to the next one.
  cairo_show_page(FImpl->Cairo);
  cairo_pdf_surface_set_size(FImpl->Surface, MmToPoints(widthMm), MmToPoints(heightMm));
  ++FImpl->Pages;
}

int TPdfCanvas::PageCount() const {
  return FImpl->Pages;
}

std::string TPdfCanvas::FinishPdf() {
  FImpl->CheckDrawing();
  // Set first, so a failed finish also leaves the canvas refusing to draw.
  FImpl->Finished = true;
  // The bytes are complete only once the surface is finished.
  cairo_surface_finish(FImpl->Surface);
  // A failed write says why itself (out of memory); cairo only knows that it failed.
  if (FImpl->Pdf->Failed())
    FImpl->Pdf->Take();
  CheckCairo(cairo_surface_status(FImpl->Surface), "cairo could not write the PDF");
  return FImpl->Pdf->Take();
}

TPdfDocument TPdfCanvas::Finish() {
  return TPdfDocument::Load(FinishPdf());
}

TRasterCanvas::TRasterCanvas(int widthPx, int heightPx, double dpi)
    : TCanvas(TImpl::ForRaster(widthPx, heightPx, dpi)) {}

TRasterImage TRasterCanvas::Image() const {
  // Pending drawing is flushed before the pixels are read directly.
  cairo_surface_flush(FImpl->Surface);
  CheckCairo(cairo_surface_status(FImpl->Surface), "cairo could not draw the bitmap");
  const int width = cairo_image_surface_get_width(FImpl->Surface);
  const int height = cairo_image_surface_get_height(FImpl->Surface);
  const int stride = cairo_image_surface_get_stride(FImpl->Surface);
  const unsigned char* data = cairo_image_surface_get_data(FImpl->Surface);
  TRasterImage image(width, height, TPixelFormat::Rgba);
  for (int y = 0; y < height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pixel = row[x];
      const std::uint32_t a = pixel >> 24;
      std::uint8_t* out = image.Pixel(x, y);
      // Undoes premultiplication, rounding: 100 at alpha 128 gives (25500 + 64) / 128 = 199; a
      // transparent pixel gives 0, and min caps a channel above its alpha.
      auto straight = [a](std::uint32_t c) {
        return static_cast<std::uint8_t>(
            a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
      };
      out[0] = straight((pixel >> 16) & 0xff);
      out[1] = straight((pixel >> 8) & 0xff);
      out[2] = straight(pixel & 0xff);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return image;
}

} // namespace scrivana::pdf
