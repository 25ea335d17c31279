// Libraries: workbench
// The designer's canvas painted through the report engine: the demo's medical history template
// (about 100 elements) drawn whole, as a repaint of the view draws it while an element is
// dragged, at 100 % and at 200 %. Prints the p50 and p90 of one whole repaint beside the p50 of
// the engine drawing the same page into an image at the same resolution (TReportEngine::
// RenderImage, the preview's path), and their ratio (goal: the canvas at most 2 times the page,
// and a 100 % repaint under 100 ms, so that dragging stays smooth).
//   canvas_paint_bench [--paints 40]
#include "model/model_registration.h"
#include "reports/report_engine.h"
#include "reports/report_template_format.h"
#include "workbench/design_scene.h"
#include "workbench/template_document.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace scrivana;
using TClock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

std::vector<double> Timed(int runs, const std::function<void()>& run) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const TClock::time_point start = TClock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(TClock::now() - start).count());
  }
  return ms;
}

} // namespace

int main(int argc, char* argv[]) {
  int paints = 40;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--paints") == 0)
      paints = std::max(1, std::atoi(argv[i + 1]));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  RegisterModelClasses();

  const reports::TReportTemplate page = reports::TReportTemplateFormat::ReadFile(
      std::filesystem::path(SCRIVANA_SOURCE_DIR) / "demo/exchange/FormTpls/MedicalHistory.rtm");
  workbench::TTemplateDocument document;
  document.Load(page, {});
  workbench::TDesignScene scene(document);
  scene.SetGridVisible(false);
  std::size_t elements = 0;
  for (const reports::TReportBand* band : {&page.Header, &page.Detail, &page.Footer})
    elements += band->Elements.size();
  const reports::TReportPipelines noData;
  const locale::TFormatSettings settings;

  std::printf("canvas_paint_bench: %zu elements, %d paints each\n", elements, paints);
  for (double zoom : {1.0, 2.0}) {
    const double dpi = 96 * zoom;
    const double pixelsPerMm = dpi / 25.4;
    const QRectF source = scene.sceneRect();
    QImage canvas(static_cast<int>(source.width() * pixelsPerMm) + 1,
                  static_cast<int>(source.height() * pixelsPerMm) + 1,
                  QImage::Format_ARGB32_Premultiplied);
    const std::vector<double> canvasMs = Timed(paints, [&] {
      canvas.fill(Qt::white);
      QPainter painter(&canvas);
      painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                             QPainter::SmoothPixmapTransform);
      scene.render(&painter, QRectF(QPointF(0, 0), source.size() * pixelsPerMm), source);
    });
    const std::vector<double> pageMs =
        Timed(paints, [&] { reports::TReportEngine::RenderImage(page, noData, settings, dpi); });
    const double ratio = Percentile(canvasMs, 0.5) / Percentile(pageMs, 0.5);
    std::printf("zoom %3.0f %%: canvas repaint p50 %.1f ms p90 %.1f ms; engine page image p50 "
                "%.1f ms; ratio %.2f (goal <= 2)\n",
                zoom * 100, Percentile(canvasMs, 0.5), Percentile(canvasMs, 0.9),
                Percentile(pageMs, 0.5), ratio);
  }
  return 0;
}
