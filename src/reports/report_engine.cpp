/*
 * Renders a report template, a page of header, detail and footer bands placed in millimetres, onto
 * cairo, reading data-bound elements from datasets found by pipeline name. Page renders as PDF,
 * PNG or raw pixels go through DrawPageWith, which builds a TPageDrawer; the drawer walks each
 * band's elements and dispatches on the element's kind. Bound elements read the current record of
 * their dataset and format it with the locale settings. Failures surface as EReportRenderError,
 * with the failing element's kind and name in front of the message. CheckTemplate only lists
 * bindings and fonts that would not print as designed; it does not throw for them.
 */
#include "reports/report_engine.h"

#include "platform/capi/output_buffer.h"
#include "platform/text/ascii_text.h"
#include "platform/text/number_text.h"
#include "platform/textlayout/reference_context.h"
#include "reports/detail/image_decoder.h"
#include "reports/detail/overloaded.h"
#include "reports/detail/rich_text.h"
#include "reports/detail/text_drawing.h"

#include <algorithm>
#include <cairo-pdf.h>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <pango/pangocairo.h>
#include <set>

namespace scrivana::reports {
namespace {

constexpr double PointsPerMm = 72.0 / 25.4;
// Upper bound on a page image's pixel count, checked in NewPageImage together with cairo's 32767
// pixel side limit.
constexpr long long MaxPagePixels = 100'000'000;

// For example, 25.4 mm gives 72 points and 10 mm about 28.35.
double Pt(double mm) {
  return mm * PointsPerMm;
}

using detail::TBox;
using textlayout::NewReferenceContext;
using textlayout::TFontDescription;
using textlayout::TGObject;
using textlayout::ThreadFontMap;

// Owning handles, so a context or an attribute list is released even when drawing throws.
struct TCairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using TCairo = std::unique_ptr<cairo_t, TCairoDeleter>;

struct TAttrListDeleter {
  void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};
using TAttrList = std::unique_ptr<PangoAttrList, TAttrListDeleter>;

TFontDescription NewFontDescription(const TFont& font) {
  return textlayout::NewFontDescription(font.Family, font.Size, font.Bold, font.Italic);
}

void SetColour(cairo_t* cr, const TColour& colour) {
  cairo_set_source_rgb(cr, colour.R / 255.0, colour.G / 255.0, colour.B / 255.0);
}

// Widens an 8-bit component to pango's 16-bit range: 255 * 257 = 65535, 128 gives 32896 and 0
// stays 0.
guint16 Colour16(std::uint8_t component) {
  return static_cast<guint16>(component * 257);
}

// Returns the dataset only when the binding can be read now: the pipeline is found (letter case
// ignored), the dataset is open, it is not past its last record, and it has the binding's field.
// field is set only once those checks pass, so callers read it only after a non-null return.
dataset::TDataSet* CurrentRecordOf(const TReportPipelines& pipelines, const TDataBinding& binding,
                                   std::optional<dataset::TField>& field) {
  dataset::TDataSet* dataSet = pipelines.Find(binding.Pipeline);
  if (!dataSet || !dataSet->Active() || dataSet->Eof() || binding.Field.empty())
    return nullptr;
  field = dataSet->FindField(binding.Field);
  return field ? dataSet : nullptr;
}

// Only these column types go through NumberText; dates, booleans and the rest take their own paths
// in FormattedFieldText.
bool IsNumberColumn(dataset::TFieldType type) {
  using dataset::TFieldType;
  return type == TFieldType::ShortInt || type == TFieldType::Integer ||
         type == TFieldType::Single || type == TFieldType::Double || type == TFieldType::Currency;
}

// Blank-when-zero is checked first, so a zero prints blank even when a display format is set. A
// display format comes next, then a default per type: integers as plain digits, Single columns as
// their float's shortest text, and anything else through FormatFloat with no pattern.
std::string NumberText(const dataset::TField& field, const std::string& displayFormat,
                       bool blankWhenZero, const locale::TFormatSettings& settings) {
  using dataset::TFieldType;
  const double value = field.AsFloat();
  if (blankWhenZero && value == 0)
    return {};
  if (!displayFormat.empty())
    return locale::FormatFloat(value, displayFormat, settings);
  switch (field.DataType()) {
  case TFieldType::ShortInt:
  case TFieldType::Integer:
    return std::to_string(field.AsInteger());
  case TFieldType::Single: {
    // The column holds a float: its shortest text, not the double's ("9.9", not "9.8999996").
    std::string text = text::ShortestText(static_cast<float>(value));
    // Only the first '.' is replaced. With a ',' separator, 9.9 prints as "9,9".
    if (const std::size_t point = text.find('.'); point != std::string::npos)
      text.replace(point, 1, settings.DecimalSeparator);
    return text;
  }
  default:
    return locale::FormatFloat(value, {}, settings);
  }
}

std::string FormattedFieldText(const dataset::TField& field, const std::string& displayFormat,
                               bool blankWhenZero, const locale::TFormatSettings& settings) {
  using dataset::TFieldType;
  // A null value prints empty for every type, before any format or blank-when-zero rule is looked
  // at.
  if (field.IsNull())
    return {};
  const TFieldType type = field.DataType();
  // The date pattern comes from the element's display format, else the column's own, else the
  // locale's short date pattern.
  if (type == TFieldType::Date || type == TFieldType::DateTime) {
    std::string pattern = displayFormat;
    if (pattern.empty())
      pattern = field.Def().DisplayFormat;
    if (pattern.empty())
      pattern = settings.ShortDatePattern;
    return locale::FormatDateTime(field.AsDateTime().Days(), pattern, settings);
  }
  if (IsNumberColumn(type))
    return NumberText(field, displayFormat, blankWhenZero, settings);
  // For example, "Yes;No" gives "Yes" for true and "No" for false. A format without ';' falls
  // through to the column's own text.
  if (type == TFieldType::Boolean) {
    // A display format "yes text;no text" names the two values.
    const std::size_t separator = displayFormat.find(';');
    if (separator != std::string::npos)
      return field.AsBoolean() ? displayFormat.substr(0, separator)
                               : displayFormat.substr(separator + 1);
  }
  return field.AsString();
}

// A display format ICU refuses is the template's fault, reported as the page's.
std::string FieldText(const dataset::TField& field, const std::string& displayFormat,
                      bool blankWhenZero, const locale::TFormatSettings& settings) {
  try {
    return FormattedFieldText(field, displayFormat, blankWhenZero, settings);
  } catch (const std::invalid_argument& error) {
    throw EReportRenderError(error.what());
  }
}

// Draws one page onto a cairo context it does not own. It keeps references to the pipelines and
// settings, so it must not outlive the call that constructs it.
class TPageDrawer {
public:
  // context and layouts may serve several pages of one render; layouts may be null.
  TPageDrawer(cairo_t* cr, const TReportPipelines& pipelines,
              const locale::TFormatSettings& settings, PangoContext* context,
              detail::TTextLayouts* layouts)
      : FCr(cr), FPipelines(pipelines), FSettings(settings), FContext(context), FLayouts(layouts) {}

  // Band origins are in mm. The header starts at the top margin, the detail directly below it, and
  // the footer ends at the bottom margin.
  void Draw(const TReportTemplate& reportTemplate) {
    const TBandOrigins origins = TReportEngine::BandOrigins(reportTemplate);
    DrawBand(reportTemplate.Header, origins.Left, origins.HeaderTop);
    DrawBand(reportTemplate.Detail, origins.Left, origins.DetailTop);
    DrawBand(reportTemplate.Footer, origins.Left, origins.FooterTop);
  }

  // The element in its box, left and top in mm from the user space's origin.
  void DrawPlaced(const TReportElement& element, double left, double top) {
    // Bounds are relative to the band's origin. For example, a 10 mm left margin and an element X
    // of 5 give 15 mm, about 42.52 points.
    const TBox box{Pt(left + element.Bounds.X), Pt(top + element.Bounds.Y), Pt(element.Bounds.W),
                   Pt(element.Bounds.H)};
    // The save and restore keep one element's colour, line width and transforms (DrawImage
    // translates and scales) from reaching the next element. On a render error the message gains a
    // prefix such as DbText "Surname": before it is thrown again.
    cairo_save(FCr);
    try {
      DrawElement(element, box);
    } catch (const EReportRenderError& error) {
      cairo_restore(FCr);
      throw EReportRenderError(std::string(ElementTypeName(element.Body)) +
                               (element.Name.empty() ? "" : " \"" + element.Name + "\"") + ": " +
                               error.what());
    }
    cairo_restore(FCr);
    // The current path is not part of cairo's saved state, so it is cleared here; otherwise a
    // leftover path would join the next element's path.
    cairo_new_path(FCr);
  }

private:
  // A band of zero or negative height is skipped whole, whatever bounds its elements have.
  void DrawBand(const TReportBand& band, double left, double top) {
    if (band.Height <= 0)
      return;
    for (const TReportElement& element : band.Elements)
      DrawPlaced(element, left, top);
  }

  // The visitor has no catch-all case, so a new element kind does not compile until it gets a
  // lambda here.
  void DrawElement(const TReportElement& element, const TBox& box) {
    std::visit(detail::TOverloaded{
                   [&](const TLabel& label) { DrawText(label.Text, label.Format, box, nullptr); },
                   [&](const TDbText&) {
                     DrawText(TReportEngine::DisplayText(element.Body, FPipelines, FSettings),
                              std::get<TDbText>(element.Body).Format, box, nullptr);
                   },
                   [&](const TDbMemo& memo) {
                     DrawText(TReportEngine::DisplayText(element.Body, FPipelines, FSettings),
                              memo.Format, box, nullptr);
                   },
                   [&](const TDbCheckBox& check) {
                     DrawCheckBox(TReportEngine::IsChecked(element.Body, FPipelines), check.Frame,
                                  check.Colour, check.StrokeWidth, box);
                   },
                   [&](const TCheckBox& check) {
                     DrawCheckBox(check.Checked, check.Frame, check.Colour, check.StrokeWidth, box);
                   },
                   [&](const TShape& shape) { DrawShape(shape, box); },
                   [&](const TImage& image) { DrawImage(image, box); },
                   [&](const TRichText& rich) { DrawRichText(rich, box); }},
               element.Body);
  }

  // Lines that pango would lay out at a fixed advance are placed without it: a report of
  // fixed-pitch lines (an audit trail) spends most of its time in pango otherwise.
  void DrawText(std::string_view text, const TTextFormat& format, const TBox& box,
                PangoAttrList* attributes) {
    // The fixed-pitch shortcut is tried only without attributes, so rich text always takes the
    // full layout path. The shortcut returns false for text it does not handle, and that text
    // falls through to pango.
    if (!attributes && detail::DrawFixedPitchText(FCr, FContext, text, format, box))
      return;
    // FLayouts is null for single page calls; in a PDF render it is shared across all pages.
    detail::DrawLaidOutText(FCr, FContext, text, format, box, attributes, FLayouts);
  }

  // A parse failure becomes EReportRenderError, so DrawPlaced names the element. Run Start and End
  // index into content.Text, the text that is drawn. A run size of 12 becomes 12 * PANGO_SCALE
  // (1024) = 12288.
  void DrawRichText(const TRichText& rich, const TBox& box) {
    detail::TRichContent content;
    try {
      content = detail::ParseRichText(rich.Html);
    } catch (const std::invalid_argument& error) {
      throw EReportRenderError(error.what());
    }
    // The list is unreferenced by TAttrList; each inserted attribute belongs to the list once
    // pango_attr_list_insert takes it.
    TAttrList list(pango_attr_list_new());
    for (const detail::TRichRun& run : content.Runs) {
      const auto add = [&](PangoAttribute* attribute) {
        attribute->start_index = static_cast<guint>(run.Start);
        attribute->end_index = static_cast<guint>(run.End);
        pango_attr_list_insert(list.get(), attribute);
      };
      if (run.Bold)
        add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
      if (run.Italic)
        add(pango_attr_style_new(PANGO_STYLE_ITALIC));
      if (run.Underline)
        add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (run.Colour)
        add(pango_attr_foreground_new(Colour16(run.Colour->R), Colour16(run.Colour->G),
                                      Colour16(run.Colour->B)));
      if (run.Size)
        add(pango_attr_size_new(static_cast<int>(std::lround(*run.Size * PANGO_SCALE))));
    }
    // The copy forces wrapping for rich text without changing the template's own format.
    TTextFormat format = rich.Format;
    format.WordWrap = true;
    DrawText(content.Text, format, box, list.get());
  }

  // Nothing is drawn when the stroke width is not positive, or when the box is unchecked and has
  // no frame. The cross is inset by 15% of the shorter side: a 20 x 10 point box gets 1.5 points.
  void DrawCheckBox(bool checked, bool frame, const TColour& colour, double strokeWidth,
                    const TBox& box) {
    if (strokeWidth <= 0 || (!checked && !frame))
      return;
    SetColour(FCr, colour);
    cairo_set_line_width(FCr, Pt(strokeWidth));
    if (frame) {
      cairo_rectangle(FCr, box.X, box.Y, box.W, box.H);
      cairo_stroke(FCr);
    }
    if (checked) {
      const double inset = std::min(box.W, box.H) * 0.15;
      cairo_move_to(FCr, box.X + inset, box.Y + inset);
      cairo_line_to(FCr, box.X + box.W - inset, box.Y + box.H - inset);
      cairo_move_to(FCr, box.X + box.W - inset, box.Y + inset);
      cairo_line_to(FCr, box.X + inset, box.Y + box.H - inset);
      cairo_stroke(FCr);
    }
  }

  // Builds the path first, then fills and strokes it. Both use the preserve calls so the stroke
  // still has the path after the fill, and a Line is never filled. The round-rect radius is
  // clamped to half the shorter side: an 8 mm radius (about 22.7 pt) in a 20 x 10 point box
  // becomes 5.
  void DrawShape(const TShape& shape, const TBox& box) {
    switch (shape.Kind) {
    case TShapeKind::Rect:
      cairo_rectangle(FCr, box.X, box.Y, box.W, box.H);
      break;
    case TShapeKind::RoundRect: {
      const double r = std::min({Pt(shape.Radius), box.W / 2, box.H / 2});
      constexpr double Quarter = std::numbers::pi / 2;
      cairo_new_sub_path(FCr);
      cairo_arc(FCr, box.X + box.W - r, box.Y + r, r, -Quarter, 0);
      cairo_arc(FCr, box.X + box.W - r, box.Y + box.H - r, r, 0, Quarter);
      cairo_arc(FCr, box.X + r, box.Y + box.H - r, r, Quarter, 2 * Quarter);
      cairo_arc(FCr, box.X + r, box.Y + r, r, 2 * Quarter, 3 * Quarter);
      cairo_close_path(FCr);
      break;
    }
    case TShapeKind::Ellipse:
      // Returns before scaling, because scaling by zero would leave cairo with a matrix it cannot
      // invert and put the context into an error state.
      if (box.W <= 0 || box.H <= 0)
        return;
      cairo_save(FCr);
      cairo_translate(FCr, box.X + box.W / 2, box.Y + box.H / 2);
      cairo_scale(FCr, box.W / 2, box.H / 2);
      cairo_arc(FCr, 0, 0, 1, 0, 2 * std::numbers::pi);
      // The path stays; the stroke after restore is not stretched with it.
      cairo_restore(FCr);
      break;
    case TShapeKind::Line:
      cairo_move_to(FCr, box.X, box.Y);
      cairo_line_to(FCr, box.X + box.W, box.Y + box.H);
      break;
    }
    if (shape.Fill && shape.Kind != TShapeKind::Line) {
      SetColour(FCr, *shape.Fill);
      cairo_fill_preserve(FCr);
    }
    if (shape.Stroke && shape.StrokeWidth > 0) {
      SetColour(FCr, *shape.Stroke);
      cairo_set_line_width(FCr, Pt(shape.StrokeWidth));
      cairo_stroke_preserve(FCr);
    }
    cairo_new_path(FCr);
  }

  // The image is stretched to fill its box, or with KeepAspectRatio scaled by the smaller factor
  // and centred. For example, 200 x 100 px into a 100 x 100 pt box gives a scale of 0.5, a drawn
  // size of 100 x 50 and a y offset of 25. The translate and scale stay in force until DrawPlaced
  // restores the state.
  void DrawImage(const TImage& image, const TBox& box) {
    if (image.Data.empty() || box.W <= 0 || box.H <= 0)
      return;
    const detail::TSurface surface = detail::DecodeImage(image);
    const double width = cairo_image_surface_get_width(surface.get());
    const double height = cairo_image_surface_get_height(surface.get());
    if (width <= 0 || height <= 0)
      return;
    double scaleX = box.W / width;
    double scaleY = box.H / height;
    double x = box.X;
    double y = box.Y;
    if (image.KeepAspectRatio) {
      scaleX = scaleY = std::min(scaleX, scaleY);
      x += (box.W - width * scaleX) / 2;
      y += (box.H - height * scaleY) / 2;
    }
    cairo_translate(FCr, x, y);
    cairo_scale(FCr, scaleX, scaleY);
    cairo_set_source_surface(FCr, surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(FCr), CAIRO_FILTER_GOOD);
    cairo_rectangle(FCr, 0, 0, width, height);
    cairo_fill(FCr);
  }

  // The context is borrowed, and the pipelines and settings are references into the caller's
  // objects.
  cairo_t* FCr;
  const TReportPipelines& FPipelines;
  const locale::TFormatSettings& FSettings;
  PangoContext* FContext;
  detail::TTextLayouts* FLayouts;
};

// The page through one context and one set of kept layouts, which a render of many pages shares.
void DrawPageWith(cairo_t* cr, const TReportTemplate& reportTemplate,
                  const TReportPipelines& pipelines, const locale::TFormatSettings& settings,
                  PangoContext* context, detail::TTextLayouts* layouts) {
  // The caller's state is restored even when the page throws, so a transform the caller set, such
  // as DrawOnWhite's dpi scale, survives a failed page.
  cairo_save(cr);
  try {
    TPageDrawer(cr, pipelines, settings, context, layouts).Draw(reportTemplate);
  } catch (...) {
    cairo_restore(cr);
    throw;
  }
  cairo_restore(cr);
}

// cairo calls this from C, hence noexcept. A failed append is reported only as a write error, and
// the buffer keeps its own record of the failure.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) noexcept {
  return static_cast<capi::TOutputBuffer*>(closure)->Append(data, length)
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

// For example: "the PNG cannot be written: " followed by cairo's text for the status.
void CheckStatus(cairo_status_t status, const char* what) {
  if (status != CAIRO_STATUS_SUCCESS)
    throw EReportRenderError(std::string(what) + ": " + cairo_status_to_string(status));
}

// The negated test also rejects a NaN dpi. A 210 x 297 mm page at 300 dpi gives 2481 x 3508, about
// 8.7 million pixels, which passes; at 1200 dpi it gives 9922 x 14032, about 139 million, which
// throws.
detail::TSurface NewPageImage(const TReportTemplate& reportTemplate, double dpi) {
  if (!(dpi >= 1 && dpi <= 1200))
    throw EReportRenderError("the resolution is not within 1 to 1200 dpi");
  const double width = std::ceil(reportTemplate.Page.PageWidth() / 25.4 * dpi);
  const double height = std::ceil(reportTemplate.Page.PageHeight() / 25.4 * dpi);
  if (width < 1 || height < 1 || width * height > static_cast<double>(MaxPagePixels) ||
      width > 32767 || height > 32767)
    throw EReportRenderError("the page is too large for an image at this resolution");
  detail::TSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                      static_cast<int>(height)));
  CheckStatus(cairo_surface_status(surface.get()), "the page image cannot be made");
  return surface;
}

// An ARGB32 surface starts transparent, so the page is painted white first. Scaling by dpi/72
// makes one user unit one point, as in the PDF path; 144 dpi scales by 2. The context is destroyed
// before the flush so every drawing operation has reached the pixels.
void DrawOnWhite(cairo_surface_t* surface, const TReportTemplate& reportTemplate,
                 const TReportPipelines& pipelines, const locale::TFormatSettings& settings,
                 double dpi) {
  TCairo cr(cairo_create(surface));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_scale(cr.get(), dpi / 72.0, dpi / 72.0);
  TReportEngine::DrawPage(cr.get(), reportTemplate, pipelines, settings);
  CheckStatus(cairo_status(cr.get()), "the page cannot be drawn");
  cr.reset();
  cairo_surface_flush(surface);
}

// The pointers point into reportTemplate and stay valid only while it does. CheckTemplate uses
// them to collect font families.
std::vector<const TTextFormat*> TextFormatsOf(const TReportTemplate& reportTemplate) {
  std::vector<const TTextFormat*> formats;
  for (const TReportBand* band :
       {&reportTemplate.Header, &reportTemplate.Detail, &reportTemplate.Footer})
    for (const TReportElement& element : band->Elements)
      std::visit(detail::TOverloaded{[&](const TLabel& e) { formats.push_back(&e.Format); },
                                     [&](const TDbText& e) { formats.push_back(&e.Format); },
                                     [&](const TDbMemo& e) { formats.push_back(&e.Format); },
                                     [&](const TRichText& e) { formats.push_back(&e.Format); },
                                     [](const auto&) {}},
                 element.Body);
  return formats;
}

// Gives the binding of a DbText, DbMemo or DbCheckBox element; every other kind gives null.
const TDataBinding* BindingOf(const TElementBody& body) {
  return std::visit(detail::TOverloaded{[](const TDbText& e) { return &e.Binding; },
                                        [](const TDbMemo& e) { return &e.Binding; },
                                        [](const TDbCheckBox& e) { return &e.Binding; },
                                        [](const auto&) -> const TDataBinding* { return nullptr; }},
                    body);
}

} // namespace

// Only a pointer is kept, so the dataset must outlive these pipelines. Duplicate names are
// accepted, and Find returns the first one added.
void TReportPipelines::Add(std::string name, dataset::TDataSet& dataSet) {
  FItems.emplace_back(std::move(name), &dataSet);
}

dataset::TDataSet* TReportPipelines::Find(std::string_view name) const {
  for (const auto& [itemName, dataSet] : FItems)
    if (text::EqualsIgnoreCase(itemName, name))
      return dataSet;
  return nullptr;
}

// For example, a 297 mm page with a 10 mm bottom margin and a 20 mm footer gives a footer top of
// 267 mm.
TBandOrigins TReportEngine::BandOrigins(const TReportTemplate& reportTemplate) {
  const TPageSetup& page = reportTemplate.Page;
  TBandOrigins origins;
  origins.Left = page.MarginLeft;
  origins.HeaderTop = page.MarginTop;
  origins.DetailTop = page.MarginTop + reportTemplate.Header.Height;
  origins.FooterTop = page.PageHeight() - page.MarginBottom - reportTemplate.Footer.Height;
  return origins;
}

void TReportEngine::DrawPage(cairo_t* cr, const TReportTemplate& reportTemplate,
                             const TReportPipelines& pipelines,
                             const locale::TFormatSettings& settings) {
  // Each call makes a fresh reference context and keeps no layouts.
  DrawPageWith(cr, reportTemplate, pipelines, settings, NewReferenceContext().get(), nullptr);
}

void TReportEngine::DrawElement(cairo_t* cr, const TReportElement& element,
                                const TReportPipelines& pipelines,
                                const locale::TFormatSettings& settings) {
  // The negated bounds cancel the element's own offset, so its box is drawn starting at the user
  // space's origin.
  TPageDrawer(cr, pipelines, settings, NewReferenceContext().get(), nullptr)
      .DrawPlaced(element, -element.Bounds.X, -element.Bounds.Y);
}

std::string TReportEngine::RenderPdf(const TReportTemplate& reportTemplate,
                                     const TReportPipelines& pipelines,
                                     const locale::TFormatSettings& settings) {
  return RenderPdfPages(reportTemplate, pipelines, settings, 1, nullptr);
}

// Draws the same template pageCount times into one PDF. beforePage(page), numbered from zero, runs
// before each page so the caller can move its datasets to another record. The pango context and
// layout cache are shared by all pages.
std::string TReportEngine::RenderPdfPages(const TReportTemplate& reportTemplate,
                                          const TReportPipelines& pipelines,
                                          const locale::TFormatSettings& settings,
                                          std::size_t pageCount,
                                          const std::function<void(std::size_t page)>& beforePage) {
  capi::TOutputBuffer bytes;
  // A failed write says why itself (out of memory); cairo only knows that one failed.
  const auto check = [&bytes](cairo_status_t status, const char* what) {
    if (bytes.Failed())
      bytes.Take();
    CheckStatus(status, what);
  };
  detail::TSurface surface(
      cairo_pdf_surface_create_for_stream(&AppendBytes, &bytes, Pt(reportTemplate.Page.PageWidth()),
                                          Pt(reportTemplate.Page.PageHeight())));
  check(cairo_surface_status(surface.get()), "the PDF cannot be made");
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Scrivana Link");
  {
    // The inner block destroys the context before the surface is finished.
    TCairo cr(cairo_create(surface.get()));
    const TGObject<PangoContext> context = NewReferenceContext();
    detail::TTextLayouts layouts;
    for (std::size_t page = 0; page < pageCount; ++page) {
      try {
        if (beforePage)
          beforePage(page);
        DrawPageWith(cr.get(), reportTemplate, pipelines, settings, context.get(), &layouts);
      } catch (...) {
        // Consults the buffer as check does before the page's own error is thrown again.
        check(CAIRO_STATUS_SUCCESS, "");
        throw;
      }
      // Ends this page; the next one starts blank.
      cairo_show_page(cr.get());
      check(cairo_status(cr.get()), "the PDF page cannot be drawn");
    }
  }
  // The PDF's last bytes are written only when the surface is finished.
  cairo_surface_finish(surface.get());
  // The bytes are returned only when finishing succeeded.
  check(cairo_surface_status(surface.get()), "the PDF cannot be written");
  return bytes.Take();
}

// The copy includes each row's stride padding, Stride * Height bytes in cairo's premultiplied
// ARGB32 layout.
TPageImage TReportEngine::RenderImage(const TReportTemplate& reportTemplate,
                                      const TReportPipelines& pipelines,
                                      const locale::TFormatSettings& settings, double dpi) {
  const detail::TSurface surface = NewPageImage(reportTemplate, dpi);
  DrawOnWhite(surface.get(), reportTemplate, pipelines, settings, dpi);
  TPageImage image;
  image.Width = cairo_image_surface_get_width(surface.get());
  image.Height = cairo_image_surface_get_height(surface.get());
  image.Stride = cairo_image_surface_get_stride(surface.get());
  image.Pixels.assign(reinterpret_cast<const char*>(cairo_image_surface_get_data(surface.get())),
                      static_cast<std::size_t>(image.Stride) * image.Height);
  return image;
}

// The same page image as RenderImage, encoded as PNG in memory.
std::string TReportEngine::RenderPng(const TReportTemplate& reportTemplate,
                                     const TReportPipelines& pipelines,
                                     const locale::TFormatSettings& settings, double dpi) {
  const detail::TSurface surface = NewPageImage(reportTemplate, dpi);
  DrawOnWhite(surface.get(), reportTemplate, pipelines, settings, dpi);
  capi::TOutputBuffer bytes;
  const cairo_status_t status =
      cairo_surface_write_to_png_stream(surface.get(), &AppendBytes, &bytes);
  if (bytes.Failed())
    bytes.Take();
  CheckStatus(status, "the PNG cannot be written");
  return bytes.Take();
}

// Only DbText and DbMemo give text, and a memo ignores display formats and blank-when-zero. A
// binding that cannot be read gives empty text rather than an error.
std::string TReportEngine::DisplayText(const TElementBody& body, const TReportPipelines& pipelines,
                                       const locale::TFormatSettings& settings) {
  std::optional<dataset::TField> field;
  if (const auto* text = std::get_if<TDbText>(&body)) {
    if (CurrentRecordOf(pipelines, text->Binding, field))
      return FieldText(*field, text->DisplayFormat, text->BlankWhenZero, settings);
  } else if (const auto* memo = std::get_if<TDbMemo>(&body)) {
    if (CurrentRecordOf(pipelines, memo->Binding, field))
      return FieldText(*field, {}, false, settings);
  }
  return {};
}

// A plain check box returns its own flag. A bound one is unchecked when its binding cannot be read
// or its value is null.
bool TReportEngine::IsChecked(const TElementBody& body, const TReportPipelines& pipelines) {
  if (const auto* box = std::get_if<TCheckBox>(&body))
    return box->Checked;
  const auto* box = std::get_if<TDbCheckBox>(&body);
  std::optional<dataset::TField> field;
  if (!box || !CurrentRecordOf(pipelines, box->Binding, field) || field->IsNull())
    return false;
  // BooleanTrue "false" (letter case ignored) inverts the column: a false value with BooleanTrue
  // "False" is checked. Any other BooleanTrue keeps true as checked.
  if (field->DataType() == dataset::TFieldType::Boolean)
    return field->AsBoolean() != text::EqualsIgnoreCase(box->BooleanTrue, "false");
  // Other columns need an exact, case-sensitive match: BooleanTrue "Y" checks only the text "Y".
  return field->AsString() == box->BooleanTrue;
}

// The cache is per thread, so each thread that renders fills its own copy.
void TReportEngine::WarmUp() {
  for (const char* family : {"Liberation Sans", "Liberation Serif", "Liberation Mono"})
    ResolvedFontFamily(family);
}

// The key is the family name exactly as asked, and a family that loads no font is cached as an
// empty result too.
std::string TReportEngine::ResolvedFontFamily(std::string_view family) {
  thread_local std::map<std::string, std::string, std::less<>> resolved;
  if (auto found = resolved.find(family); found != resolved.end())
    return found->second;
  const TGObject<PangoContext> context = NewReferenceContext();
  TFont font;
  font.Family = std::string(family);
  const TFontDescription description = NewFontDescription(font);
  std::string result;
  if (TGObject<PangoFont> loaded{
          pango_font_map_load_font(ThreadFontMap(), context.get(), description.get())}) {
    const TFontDescription got(pango_font_describe(loaded.get()));
    if (const char* name = pango_font_description_get_family(got.get()))
      result = name;
  }
  resolved.emplace(std::string(family), result);
  return result;
}

// Lists problems instead of throwing: each bound element whose pipeline or field is missing, then
// each font family whose resolved family differs ignoring letter case.
std::vector<std::string> TReportEngine::CheckTemplate(const TReportTemplate& reportTemplate,
                                                      const TReportPipelines& pipelines) {
  std::vector<std::string> notes;
  for (const TReportBand* band :
       {&reportTemplate.Header, &reportTemplate.Detail, &reportTemplate.Footer}) {
    for (const TReportElement& element : band->Elements) {
      const TDataBinding* binding = BindingOf(element.Body);
      if (!binding)
        continue;
      const std::string who = std::string(ElementTypeName(element.Body)) +
                              (element.Name.empty() ? "" : " \"" + element.Name + "\"");
      dataset::TDataSet* dataSet = pipelines.Find(binding->Pipeline);
      if (!dataSet)
        notes.push_back(who + ": there is no pipeline \"" + binding->Pipeline + "\"");
      else if (!dataSet->FindField(binding->Field))
        notes.push_back(who + ": pipeline \"" + binding->Pipeline + "\" has no field \"" +
                        binding->Field + "\"");
    }
  }
  // The set lists each family once, in sorted order, however many elements use it.
  std::set<std::string> families;
  for (const TTextFormat* format : TextFormatsOf(reportTemplate))
    families.insert(format->Font.Family);
  for (const std::string& family : families) {
    const std::string got = ResolvedFontFamily(family);
    if (!text::EqualsIgnoreCase(got, family))
      notes.push_back("font \"" + family + "\" is not installed: \"" + got +
                      "\" is printed in its place");
  }
  return notes;
}

} // namespace scrivana::reports
