/*
 * Draws a band's white paper area with its dot grid and the bar beneath it, and turns a vertical
 * drag on the bar into a change of the band's height. Both items read grid settings and band
 * heights from the shared scene. The bar keeps the drag's start height and scene y from press to
 * release. Each move pushes a snapped live height into the scene, which lays the bands out again.
 * Release clears the live height and hands the final height to the document as one named change.
 */
#include "workbench/band_item.h"

#include "workbench/design_scene.h"
#include "workbench/template_document.h"

#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <cmath>

namespace scrivana::workbench {

namespace {

// Smallest on-screen spacing, in device pixels, between grid dots; a finer grid is coarsened by
// factors of 5 until it reaches this.
constexpr double MinGridPixels = 6;

} // namespace

TBandItem::TBandItem(TDesignScene& scene, TBandKind kind) : FScene(scene), FKind(kind) {
  // The extended style option fills exposedRect in paint, which the grid loop uses to place only
  // the dots of the repainted part.
  setFlag(ItemUsesExtendedStyleOption);
  setAcceptedMouseButtons(Qt::NoButton);
}

void TBandItem::SetSize(double width, double height) {
  // prepareGeometryChange must run before the fields change, so the scene drops the old rectangle
  // from its index; an unchanged size skips it.
  if (width == FWidth && height == FHeight)
    return;
  prepareGeometryChange();
  FWidth = width;
  FHeight = height;
}

QRectF TBandItem::boundingRect() const {
  return QRectF(0, 0, FWidth, FHeight);
}

void TBandItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) {
  const QRectF area = boundingRect();
  painter->fillRect(area, Qt::white);
  if (FScene.GridVisible() && FScene.GridSize() > 0) {
    const double pixelsPerMm = painter->worldTransform().m11();
    double step = FScene.GridSize();
    // Example: a 1 mm grid at 2 px/mm is 2 px apart, so step grows to 5 mm (10 px), the first
    // value of at least 6 px.
    while (step * pixelsPerMm < MinGridPixels)
      step *= 5;
    const QRectF exposed = option->exposedRect.intersected(area);
    // Width 0 with a cosmetic pen draws one device pixel at any zoom.
    QPen dots(QColor(150, 160, 175), 0);
    dots.setCosmetic(true);
    painter->setPen(dots);
    std::vector<QPointF> points;
    // Starting at ceil(top / step) * step keeps dots on multiples of step in band coordinates, so
    // dots from different exposed rectangles line up; e.g. top 7.3 with step 5 starts at 10.
    for (double y = std::ceil(exposed.top() / step) * step; y <= exposed.bottom(); y += step)
      for (double x = std::ceil(exposed.left() / step) * step; x <= exposed.right(); x += step)
        points.emplace_back(x, y);
    painter->drawPoints(points.data(), static_cast<int>(points.size()));
  }
  QPen border(QColor(120, 120, 120), 0);
  border.setCosmetic(true);
  painter->setPen(border);
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(area);
}

TBandBarItem::TBandBarItem(TDesignScene& scene, TBandKind kind) : FScene(scene), FKind(kind) {
  setCursor(Qt::SizeVerCursor);
  setToolTip(QStringLiteral("Drag to change the height of the %1 band")
                 .arg(QString::fromUtf8(BandTitle(kind)).toLower()));
}

void TBandBarItem::SetWidth(double width) {
  if (width == FWidth)
    return;
  prepareGeometryChange();
  FWidth = width;
}

QRectF TBandBarItem::boundingRect() const {
  return QRectF(0, 0, FWidth, TDesignScene::BarHeight);
}

void TBandBarItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  const QRectF area = boundingRect();
  QLinearGradient shade(area.topLeft(), area.bottomLeft());
  shade.setColorAt(0, QColor(214, 220, 230));
  shade.setColorAt(1, QColor(180, 189, 204));
  painter->fillRect(area, shade);
  // Text in device pixels, so that it keeps its size on screen.
  painter->save();
  const double pixelsPerMm = painter->worldTransform().m11();
  painter->scale(1 / pixelsPerMm, 1 / pixelsPerMm);
  // The band area in device pixels, inset 6 px on each side, hence the width minus 12.
  const QRectF pixels(area.left() * pixelsPerMm + 6, 0, area.width() * pixelsPerMm - 12,
                      area.height() * pixelsPerMm);
  QFont font = painter->font();
  // 60 % of the bar's pixel height, held to 7..13 px; a 5 mm bar at 4 px/mm is 20 px tall and gets
  // a 12 px font.
  font.setPixelSize(std::clamp(static_cast<int>(pixels.height() * 0.6), 7, 13));
  painter->setFont(font);
  painter->setPen(QColor(30, 40, 60));
  const double height = FScene.BandHeight(FKind);
  painter->drawText(pixels, Qt::AlignLeft | Qt::AlignVCenter,
                    QString::fromUtf8("\u25B2 ") + QString::fromUtf8(BandTitle(FKind)));
  painter->drawText(pixels, Qt::AlignRight | Qt::AlignVCenter,
                    QStringLiteral("%1 mm").arg(height, 0, 'f', 1));
  painter->restore();
}

void TBandBarItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  // Other buttons are ignored, so they pass on to the scene.
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // A set FStartHeight marks a drag in progress; move and release do nothing without it.
  FStartHeight = FScene.BandHeight(FKind);
  FStartY = event->scenePos().y();
  event->accept();
}

void TBandBarItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  if (!FStartHeight)
    return;
  // Start height plus the vertical mouse travel since the press, snapped and never below 0; e.g.
  // start 20 mm, dragged 3.4 mm down on a 1 mm grid gives 23.
  const double height = std::max(0.0, FScene.Snap(*FStartHeight + event->scenePos().y() - FStartY));
  FScene.SetLiveBandHeight(FKind, height);
}

void TBandBarItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  if (!FStartHeight)
    return;
  // The live height of the last move, or the document's height when the bar was pressed but not
  // moved.
  const double height = FScene.BandHeight(FKind);
  FStartHeight.reset();
  // A copy of the band with only its height changed; the current selection goes along with the
  // change.
  reports::TReportBand band = BandOf(FScene.Document().Template(), FKind);
  band.Height = height;
  // The document's change lays the scene out again; the live height goes first, so that an
  // unchanged height shows the document's too.
  FScene.SetLiveBandHeight(FKind, std::nullopt);
  FScene.Document().ChangeBands(
      QStringLiteral("Height of the %1 band").arg(QString::fromUtf8(BandTitle(FKind)).toLower()),
      {{FKind, std::move(band)}}, FScene.SelectedRefs());
  event->accept();
}

} // namespace scrivana::workbench
