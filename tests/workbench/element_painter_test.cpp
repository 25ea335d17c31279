#include "reports/report_engine.h"
#include "reports/test_images.h"
#include "support/service_process.h"
#include "support/temp_folder.h"
#include "workbench/designer_fixture.h"
#include "workbench/element_painter.h"

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <string>
#include <vector>

// The canvas draws every element through the report engine: at 100 % it shows the pixels of the
// PDF rendered at the screen's resolution.
namespace scrivana::workbench::test {
namespace {

using namespace reports;

constexpr double MmPerInch = 25.4;
// Two pixels differ when a channel is this far apart: two rasterisers shade the edges of the
// same glyph a little differently.
constexpr int ChannelTolerance = 96;
// The designer's outline of each box is no part of the element.
constexpr int OutlinePixels = 2;

TTextFormat Text(double size, bool wrap, TAlignment alignment = TAlignment::Left) {
  TTextFormat format;
  format.Font.Size = size;
  format.WordWrap = wrap;
  format.Alignment = alignment;
  return format;
}

TReportElement At(std::string name, TBounds bounds, TElementBody body) {
  return TReportElement{std::move(name), bounds, std::move(body)};
}

// One element of every kind, and text that wraps, is cut at the box's foot and is cut at its
// side. The bound ones read columns holding their own names: the canvas shows the field's name.
std::vector<TReportElement> EveryKind() {
  const std::string sentence = "The patient consents to the treatment described above, its "
                               "risks and its costs having been explained in full.";
  TLabel wrapped{sentence, Text(10, true)};
  TLabel cutAtFoot{sentence + " " + sentence, Text(11, true, TAlignment::Centre)};
  TLabel cutAtSide{"A line far too long for the narrow box it was given", Text(10, false)};
  TLabel bold{"Medical history", Text(16, false)};
  bold.Format.Font.Bold = true;
  bold.Format.Colour = {11, 61, 102};
  TDbText dbText;
  dbText.Binding = {"FormData", "PatientSurname"};
  dbText.Format = Text(10, false, TAlignment::Right);
  TDbMemo memo;
  memo.Binding = {"FormData", "TreatmentNotesWithAVeryLongColumnName"};
  memo.Format = Text(9, true);
  TDbCheckBox bound;
  bound.Binding = {"FormData", "Consent"};
  bound.Frame = true;
  TCheckBox checked{true, true, {200, 30, 30}, 0.5};
  TShape rect{TShapeKind::Rect, TColour{238, 245, 251}, TColour{11, 61, 102}, 0.35, 0};
  TShape round{TShapeKind::RoundRect, std::nullopt, TColour{}, 0.7, 3};
  TShape ellipse{TShapeKind::Ellipse, TColour{250, 220, 120}, TColour{}, 0.35, 0};
  TShape line{TShapeKind::Line, std::nullopt, TColour{}, 0.5, 0};
  TImage image{TImageType::Png, scrivana::test::MakePng(40, 20, 0x2060c0, 0xe0a020), true};
  TRichText rich{"I <b>consent</b> to <i>the treatment</i>, <font color=\"#c02020\" "
                 "size=\"13\">having read</font> <u>the leaflet</u>.<br/>Second line.",
                 Text(10, true)};
  return {At("wrapped", {0, 0, 60, 30}, wrapped),      At("cutAtFoot", {65, 0, 55, 12}, cutAtFoot),
          At("cutAtSide", {125, 0, 40, 6}, cutAtSide), At("bold", {0, 35, 80, 9}, bold),
          At("dbText", {85, 35, 60, 6}, dbText),       At("memo", {150, 35, 40, 14}, memo),
          At("bound", {0, 50, 8, 8}, bound),           At("checked", {12, 50, 6, 6}, checked),
          At("rect", {25, 50, 40, 15}, rect),          At("round", {70, 50, 40, 15}, round),
          At("ellipse", {115, 50, 30, 15}, ellipse),   At("line", {150, 50, 40, 15}, line),
          At("image", {0, 70, 40, 20}, image),         At("rich", {45, 70, 80, 25}, rich)};
}

// The PDF's first page at dpi, rendered by poppler through cairo (pdftocairo), which places
// glyphs at fractions of a pixel as a screen's text is placed.
QImage RenderedPdf(const std::string& pdf, double dpi) {
  scrivana::test::TTempFolder folder;
  folder.Write("in.pdf", pdf);
  const scrivana::test::TRunResult run = scrivana::test::RunProgram(
      "/usr/bin/pdftocairo", {"-png", "-singlefile", "-r", std::to_string(dpi), "-f", "1", "-l",
                              "1", (folder / "in.pdf").string(), (folder / "page").string()});
  EXPECT_EQ(run.Exit.Code, 0) << run.Stderr;
  return QImage(Q(folder / "page.png")).convertToFormat(QImage::Format_RGB32);
}

bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= ChannelTolerance &&
         std::abs(qGreen(a) - qGreen(b)) <= ChannelTolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= ChannelTolerance;
}

// Whether the pixel of one image at (x, y) is found in the other within a pixel of there: cairo
// puts each glyph on a whole pixel, so a glyph whose position lies near a half pixel may land
// one pixel over in either image.
bool FoundNear(const QImage& image, int x, int y, const QImage& other) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (Near(image.pixel(x, y), other.pixel(x + dx, y + dy)))
        return true;
  return false;
}

// The share of pixels inside the box (the outline left out) where the two images differ.
double DifferingShare(const QImage& canvas, const QImage& page, QRect box) {
  int differing = 0;
  int all = 0;
  for (int y = box.top() + OutlinePixels; y <= box.bottom() - OutlinePixels; ++y)
    for (int x = box.left() + OutlinePixels; x <= box.right() - OutlinePixels; ++x) {
      ++all;
      if (!FoundNear(canvas, x, y, page) || !FoundNear(page, x, y, canvas))
        ++differing;
    }
  return all > 0 ? static_cast<double>(differing) / all : 1;
}

class TElementPainterTest : public TDesignerFixture {};

TEST_F(TElementPainterTest, TheCanvasAtFullSizeShowsThePixelsOfThePdf) {
  TReportTemplate page;
  page.Header.Height = 100;
  page.Header.Elements = EveryKind();
  page.Detail.Height = 20;
  Document().Load(page, {});
  Scene().SetGridVisible(false);
  Scene().SelectRefs({});
  View().SetZoom(1);
  Settle();

  dataset::TDataSet data;
  for (const char* column : {"PatientSurname", "TreatmentNotesWithAVeryLongColumnName"})
    data.AddFieldDef(column, dataset::TFieldType::String, 100);
  data.AddFieldDef("Consent", dataset::TFieldType::Boolean);
  data.CreateDataSet();
  data.Append();
  for (const char* column : {"PatientSurname", "TreatmentNotesWithAVeryLongColumnName"})
    data.FieldByName(column).SetAsString(column);
  data.FieldByName("Consent").SetAsString("true");
  TReportPipelines pipelines;
  pipelines.Add("FormData", data);

  // The canvas at the view's own scale, its header band's corner where the page has it.
  const double dpi = View().logicalDpiX();
  const double pixelsPerMm = dpi / MmPerInch;
  ASSERT_DOUBLE_EQ(View().transform().m11(), pixelsPerMm);
  const TBandOrigins origins = TReportEngine::BandOrigins(page);
  const QImage printed = RenderedPdf(
      TReportEngine::RenderPdf(page, pipelines, locale::TFormatSettings::OfLocaleId(2057)), dpi);
  ASSERT_FALSE(printed.isNull());
  QImage canvas(printed.size(), QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    QPainter painter(&canvas);
    painter.setRenderHints(View().renderHints());
    const QRectF band(0, 0, Scene().BandWidth(), page.Header.Height);
    Scene().render(&painter,
                   QRectF(origins.Left * pixelsPerMm, origins.HeaderTop * pixelsPerMm,
                          band.width() * pixelsPerMm, band.height() * pixelsPerMm),
                   band);
  }

  for (const TReportElement& element : page.Header.Elements) {
    SCOPED_TRACE(element.Name);
    const QRect box = QRectF((origins.Left + element.Bounds.X) * pixelsPerMm,
                             (origins.HeaderTop + element.Bounds.Y) * pixelsPerMm,
                             element.Bounds.W * pixelsPerMm, element.Bounds.H * pixelsPerMm)
                          .toRect();
    const double share = DifferingShare(canvas, printed, box);
    EXPECT_LE(share, 0.01) << share * 100 << " % of the pixels differ";
  }
}

} // namespace
} // namespace scrivana::workbench::test
