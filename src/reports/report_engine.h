#pragma once

#include "platform/dataset/data_set.h"
#include "platform/errors/service_error.h"
#include "platform/locale/format_settings.h"
#include "reports/report_template.h"

#include <cairo.h>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Draws a report template with its datasets onto one page, with cairo and pango. Text is laid out
// once in a fixed reference setting (72 dpi, no hinting, unrounded glyph positions), so a page
// breaks its lines identically in a PDF, in a PNG at any resolution and on a designer's screen.
// Every call is independent: each thread keeps its own font map, each call makes its own
// context; nothing is locked.
namespace scrivana::reports {

// The datasets a report reads, by pipeline name ("FormData"); names match regardless of letter
// case. It points at the datasets, which must outlive it. Each dataset's current record is read.
class TReportPipelines {
public:
  void Add(std::string name, dataset::TDataSet& dataSet);
  // Null when no dataset has that name.
  dataset::TDataSet* Find(std::string_view name) const;
  const std::vector<std::pair<std::string, dataset::TDataSet*>>& Items() const { return FItems; }

private:
  std::vector<std::pair<std::string, dataset::TDataSet*>> FItems;
};

// A page that cannot be drawn: an image that does not decode, a resolution out of range, a
// page too large for an image, a failure of cairo.
class EReportRenderError : public EServiceError {
public:
  explicit EReportRenderError(const std::string& message)
      : EServiceError("EReportRenderError", message) {}
};

// Where the bands start on the page, in mm from its top-left corner.
struct TBandOrigins {
  double Left = 0;
  double HeaderTop = 0;
  double DetailTop = 0;
  double FooterTop = 0;
};

// A page as pixels: cairo's ARGB32 (premultiplied, native byte order; Qt's
// Format_ARGB32_Premultiplied), Stride bytes per row.
struct TPageImage {
  int Width = 0;
  int Height = 0;
  int Stride = 0;
  std::string Pixels;
};

class TReportEngine {
public:
  TReportEngine() = delete;

  // The page as a one-page PDF document.
  static std::string RenderPdf(const TReportTemplate& reportTemplate,
                               const TReportPipelines& pipelines,
                               const locale::TFormatSettings& settings);
  // pageCount pages of the template in one PDF document; beforePage(n), n from 0, runs before
  // page n is drawn, so that it can move the datasets to what that page prints.
  static std::string RenderPdfPages(const TReportTemplate& reportTemplate,
                                    const TReportPipelines& pipelines,
                                    const locale::TFormatSettings& settings, std::size_t pageCount,
                                    const std::function<void(std::size_t page)>& beforePage);
  // The page as a PNG file at dpi pixels per inch (1 to 1200) on white.
  static std::string RenderPng(const TReportTemplate& reportTemplate,
                               const TReportPipelines& pipelines,
                               const locale::TFormatSettings& settings, double dpi);
  // The page as pixels at dpi on white, for a designer's preview.
  static TPageImage RenderImage(const TReportTemplate& reportTemplate,
                                const TReportPipelines& pipelines,
                                const locale::TFormatSettings& settings, double dpi);
  // Draws the page onto any cairo context whose user space is points (1/72 inch) from the
  // page's top-left corner: scale the context for another resolution or a zoom. Draws no
  // background.
  static void DrawPage(cairo_t* cr, const TReportTemplate& reportTemplate,
                       const TReportPipelines& pipelines, const locale::TFormatSettings& settings);

  // Draws one element as DrawPage draws it, onto a context whose user space is points with the
  // element's box's top-left corner at the origin; a designer draws its canvas through this, so
  // that the canvas breaks and cuts lines as the PDF does. Throws as DrawPage does.
  static void DrawElement(cairo_t* cr, const TReportElement& element,
                          const TReportPipelines& pipelines,
                          const locale::TFormatSettings& settings);

  static TBandOrigins BandOrigins(const TReportTemplate& reportTemplate);

  // The text a data-bound text or memo prints for its column: the display format applied for
  // dates and numbers, nothing for a missing pipeline, column or value. Empty for other kinds.
  // Throws EReportRenderError for a display format ICU refuses.
  static std::string DisplayText(const TElementBody& body, const TReportPipelines& pipelines,
                                 const locale::TFormatSettings& settings);
  // Whether a check box prints its X mark.
  static bool IsChecked(const TElementBody& body, const TReportPipelines& pipelines);

  // What an author should hear about before trusting the template with these datasets, one line
  // each: a binding to a pipeline or column that does not exist (it prints nothing), a font
  // family that is not installed (another is printed in its place, named in the line).
  static std::vector<std::string> CheckTemplate(const TReportTemplate& reportTemplate,
                                                const TReportPipelines& pipelines);
  // Reads fontconfig's configuration and font list once; call it at start-up, before threads
  // render, so that the first renders do not all wait on that work.
  static void WarmUp();
  // The family fontconfig gives for family on this machine ("Arial" may give "Liberation Sans").
  static std::string ResolvedFontFamily(std::string_view family);
};

} // namespace scrivana::reports
