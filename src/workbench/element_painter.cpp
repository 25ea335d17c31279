#include "workbench/element_painter.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <type_traits>
#include <vector>

namespace scrivana::workbench {

using namespace reports;

namespace {

constexpr double MmPerInch = 25.4;

// Scales the painter from millimetres to the device's pixels at 100 %, where a QFont's point
// size comes out right, and returns the box in those units.
QRectF ToDeviceUnits(QPainter& painter, const TBounds& bounds) {
  const double dpi = painter.device() != nullptr ? painter.device()->logicalDpiY() : 96.0;
  const double mmPerUnit = MmPerInch / dpi;
  painter.scale(mmPerUnit, mmPerUnit);
  return QRectF(0, 0, bounds.W / mmPerUnit, bounds.H / mmPerUnit);
}

int AlignmentFlags(TAlignment alignment) {
  switch (alignment) {
  case TAlignment::Centre:
    return Qt::AlignHCenter;
  case TAlignment::Right:
    return Qt::AlignRight;
  case TAlignment::Left:
    break;
  }
  return Qt::AlignLeft;
}

// Text from the top of the box; lines that do not fit its height are left out whole, and
// without word wrap a line wider than the box ends in an ellipsis, as the engine prints it.
void PaintText(QPainter& painter, const TBounds& bounds, const QString& text,
               const TTextFormat& format) {
  painter.save();
  const QRectF box = ToDeviceUnits(painter, bounds);
  const QFont font = ToQFont(format.Font);
  const QFontMetricsF metrics(font, painter.device());
  QTextOption option(Qt::Alignment(AlignmentFlags(format.Alignment)));
  option.setWrapMode(format.WordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                     : QTextOption::NoWrap);
  painter.setPen(ToQColor(format.Colour));
  double y = 0;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(format.WordWrap ? paragraph
                                       : metrics.elidedText(paragraph, Qt::ElideRight, box.width()),
                       font, painter.device());
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<QTextLine> fitting;
    bool full = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(box.width());
      if (y + line.height() > box.height() + 0.5) {
        full = true;
        break;
      }
      line.setPosition(QPointF(0, y));
      y += line.height();
      fitting.push_back(line);
    }
    layout.endLayout();
    for (const QTextLine& line : fitting)
      line.draw(&painter, QPointF(0, 0));
    if (full)
      break;
  }
  painter.restore();
}

void PaintMark(QPainter& painter, const TBounds& bounds, bool frame, bool checked,
               const TColour& colour, double strokeWidth, bool bound) {
  painter.save();
  QColor markColour = ToQColor(colour);
  QPen pen(markColour, strokeWidth);
  const QRectF box(0, 0, bounds.W, bounds.H);
  if (frame) {
    painter.setPen(pen);
    painter.drawRect(box);
  }
  if (checked) {
    // A bound box shows its mark faded: the mark depends on the data.
    if (bound)
      markColour.setAlphaF(0.45);
    pen.setColor(markColour);
    painter.setPen(pen);
    painter.drawLine(box.topLeft(), box.bottomRight());
    painter.drawLine(box.topRight(), box.bottomLeft());
  }
  painter.restore();
}

void PaintShape(QPainter& painter, const TBounds& bounds, const TShape& shape) {
  painter.save();
  if (shape.Stroke)
    painter.setPen(QPen(ToQColor(*shape.Stroke), shape.StrokeWidth));
  else
    painter.setPen(Qt::NoPen);
  painter.setBrush(shape.Fill ? QBrush(ToQColor(*shape.Fill)) : QBrush(Qt::NoBrush));
  const QRectF box(0, 0, bounds.W, bounds.H);
  switch (shape.Kind) {
  case TShapeKind::Rect:
    painter.drawRect(box);
    break;
  case TShapeKind::RoundRect:
    painter.drawRoundedRect(box, shape.Radius, shape.Radius);
    break;
  case TShapeKind::Ellipse:
    painter.drawEllipse(box);
    break;
  case TShapeKind::Line:
    painter.drawLine(box.topLeft(), box.bottomRight());
    break;
  }
  painter.restore();
}

void PaintImage(QPainter& painter, const TBounds& bounds, const TImage& image) {
  const QImage picture = QImage::fromData(
      QByteArray::fromRawData(image.Data.data(), static_cast<qsizetype>(image.Data.size())));
  QRectF box(0, 0, bounds.W, bounds.H);
  if (picture.isNull()) {
    painter.save();
    painter.setPen(QPen(Qt::red, 0));
    painter.drawLine(box.topLeft(), box.bottomRight());
    painter.drawLine(box.topRight(), box.bottomLeft());
    painter.restore();
    return;
  }
  if (image.KeepAspectRatio) {
    QSizeF size = picture.size();
    size.scale(box.size(), Qt::KeepAspectRatio);
    box = QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
  }
  painter.drawImage(box, picture);
}

void PaintRichText(QPainter& painter, const TBounds& bounds, const TRichText& richText) {
  painter.save();
  const QRectF box = ToDeviceUnits(painter, bounds);
  painter.setClipRect(box);
  QTextDocument document;
  document.setDocumentMargin(0);
  document.setDefaultFont(ToQFont(richText.Format.Font));
  QTextOption option(Qt::Alignment(AlignmentFlags(richText.Format.Alignment)));
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document.setDefaultTextOption(option);
  document.setTextWidth(box.width());
  // In Qt's HTML a font's size is a step from 1 to 7; the template gives points.
  QString html = QString::fromStdString(richText.Html);
  static const QRegularExpression fontSize(
      QStringLiteral(R"re(<font([^>]*)\ssize\s*=\s*"([0-9.]+)")re"));
  html.replace(fontSize, QStringLiteral(R"re(<font\1 style="font-size:\2pt")re"));
  document.setHtml(QStringLiteral("<div style=\"color:%1\">%2</div>")
                       .arg(ToQColor(richText.Format.Colour).name(), html));
  QAbstractTextDocumentLayout::PaintContext context;
  context.clip = box;
  document.documentLayout()->draw(&painter, context);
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

QFont ToQFont(const TFont& font) {
  QFont result(QString::fromStdString(font.Family));
  result.setPointSizeF(font.Size);
  result.setBold(font.Bold);
  result.setItalic(font.Italic);
  result.setUnderline(font.Underline);
  return result;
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
  const TBounds& bounds = element.Bounds;
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, TLabel> || std::is_same_v<T, TDbText> ||
                      std::is_same_v<T, TDbMemo>)
          PaintText(painter, bounds, CanvasText(element), body.Format);
        else if constexpr (std::is_same_v<T, TDbCheckBox>)
          PaintMark(painter, bounds, body.Frame, true, body.Colour, body.StrokeWidth, true);
        else if constexpr (std::is_same_v<T, TCheckBox>)
          PaintMark(painter, bounds, body.Frame, body.Checked, body.Colour, body.StrokeWidth,
                    false);
        else if constexpr (std::is_same_v<T, TShape>)
          PaintShape(painter, bounds, body);
        else if constexpr (std::is_same_v<T, TImage>)
          PaintImage(painter, bounds, body);
        else if constexpr (std::is_same_v<T, TRichText>)
          PaintRichText(painter, bounds, body);
      },
      element.Body);
}

} // namespace scrivana::workbench
