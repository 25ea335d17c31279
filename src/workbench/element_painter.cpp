#include "workbench/element_painter.h"

#include "reports/report_engine.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cairo.h>
#include <memory>
#include <type_traits>

namespace scrivana::workbench {

using namespace reports;

namespace {

constexpr double MmPerPoint = 25.4 / 72;
// Strokes and italic overhangs reach past the box; this much room is drawn around it (mm).
constexpr double OverhangMm = 1;

// What the canvas shows for an element: a data-bound text or memo prints its field's name in its
// own format, a bound check box its mark. Everything is then drawn as the engine prints it.
TReportElement CanvasElement(const TReportElement& element) {
  TReportElement shown = element;
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, TDbText> || std::is_same_v<T, TDbMemo>)
          shown.Body = TLabel{CanvasText(element).toStdString(), body.Format};
        else if constexpr (std::is_same_v<T, TDbCheckBox>)
          shown.Body = TCheckBox{true, body.Frame, body.Colour, body.StrokeWidth};
      },
      element.Body);
  return shown;
}

double StrokeOf(const TReportElement& element) {
  if (const auto* shape = std::get_if<TShape>(&element.Body))
    return shape->StrokeWidth;
  if (const auto* box = std::get_if<TCheckBox>(&element.Body))
    return box->StrokeWidth;
  if (const auto* box = std::get_if<TDbCheckBox>(&element.Body))
    return box->StrokeWidth;
  return 0;
}

struct TSurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct TCairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// The red cross of an element the engine cannot draw (an image that does not decode).
void PaintFault(QPainter& painter, const TBounds& bounds) {
  painter.save();
  painter.setPen(QPen(Qt::red, 0));
  const QRectF box(0, 0, bounds.W, bounds.H);
  painter.drawLine(box.topLeft(), box.bottomRight());
  painter.drawLine(box.topRight(), box.bottomLeft());
  painter.restore();
}

} // namespace

QColor ToQColor(const TColour& colour) {
  return QColor(colour.R, colour.G, colour.B);
}

TColour FromQColor(const QColor& colour) {
  return TColour{static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
                 static_cast<std::uint8_t>(colour.blue())};
}

QString CanvasText(const TReportElement& element) {
  const auto bound = [&](const TDataBinding& binding) {
    return binding.Field.empty() ? QString::fromUtf8(ElementTypeName(element.Body))
                                 : QString::fromStdString(binding.Field);
  };
  return std::visit(
      [&](const auto& body) -> QString {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, TLabel>)
          return QString::fromStdString(body.Text);
        else if constexpr (std::is_same_v<T, TDbText> || std::is_same_v<T, TDbMemo> ||
                           std::is_same_v<T, TDbCheckBox>)
          return bound(body.Binding);
        else
          return QString();
      },
      element.Body);
}

void PaintElement(QPainter& painter, const TReportElement& element) {
  const QTransform toDevice = painter.combinedTransform();
  const double pixelsPerMm = toDevice.m11();
  if (painter.device() == nullptr || pixelsPerMm <= 0 || toDevice.m12() != 0 ||
      toDevice.m21() != 0 || toDevice.m22() != pixelsPerMm)
    return;
  const double ratio = painter.device()->devicePixelRatioF();
  const TBounds& bounds = element.Bounds;
  const double room = (std::max(OverhangMm, StrokeOf(element)) + 0.5) * pixelsPerMm;
  // Only the part of the box on the device is drawn: a zoomed page is far larger than a screen.
  const QRect device(0, 0, painter.device()->width(), painter.device()->height());
  const QRect target = toDevice.mapRect(QRectF(0, 0, bounds.W, bounds.H))
                           .adjusted(-room, -room, room, room)
                           .toAlignedRect()
                           .intersected(device);
  if (target.isEmpty())
    return;

  QImage image(target.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull())
    return;
  image.fill(Qt::transparent);
  bool drawn = true;
  {
    // Qt's premultiplied ARGB32 is cairo's ARGB32: cairo draws straight into the image.
    const std::unique_ptr<cairo_surface_t, TSurfaceDeleter> surface(
        cairo_image_surface_create_for_data(image.bits(), CAIRO_FORMAT_ARGB32, image.width(),
                                            image.height(),
                                            static_cast<int>(image.bytesPerLine())));
    const std::unique_ptr<cairo_t, TCairoDeleter> cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), ratio, ratio);
    const QPointF origin = toDevice.map(QPointF(0, 0)) - QPointF(target.topLeft());
    cairo_translate(cr.get(), origin.x(), origin.y());
    cairo_scale(cr.get(), pixelsPerMm * MmPerPoint, pixelsPerMm * MmPerPoint);
    try {
      static const TReportPipelines NoData;
      static const locale::TFormatSettings Settings;
      TReportEngine::DrawElement(cr.get(), CanvasElement(element), NoData, Settings);
    } catch (const EReportRenderError&) {
      drawn = false;
    }
    cairo_surface_flush(surface.get());
  }
  if (!drawn) {
    PaintFault(painter, bounds);
    return;
  }
  image.setDevicePixelRatio(ratio);
  painter.save();
  painter.resetTransform();
  painter.drawImage(QPointF(target.topLeft()), image);
  painter.restore();
}

} // namespace scrivana::workbench
