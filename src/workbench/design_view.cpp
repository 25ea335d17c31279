/*
 * Hosts the design scene with rubber-band selection and turns a zoom factor into a view transform
 * in pixels per millimetre from the screen's logical dpi. Every zoom change tells the scene, so
 * element items can follow, and emits ZoomChanged. Zooming in and out steps through a fixed table;
 * ZoomToWidth fits the scene's width into the viewport.
 */
#include "workbench/design_view.h"

#include "workbench/design_scene.h"

#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <array>

namespace scrivana::workbench {

namespace {

constexpr double MmPerInch = 25.4;
// Zoom levels, ascending, that ZoomIn and ZoomOut step through.
constexpr std::array<double, 12> ZoomSteps{0.25, 0.33, 0.5, 0.67, 0.75, 1.0,
                                           1.25, 1.5,  2.0, 3.0,  4.0,  8.0};

} // namespace

TDesignView::TDesignView(TDesignScene& scene, QWidget* parent)
    : QGraphicsView(&scene, parent), FScene(scene) {
  setDragMode(QGraphicsView::RubberBandDrag);
  setRubberBandSelectionMode(Qt::IntersectsItemShape);
  setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                 QPainter::SmoothPixmapTransform);
  setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  setAcceptDrops(true);
  setFocusPolicy(Qt::StrongFocus);
  setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  SetZoom(1);
}

void TDesignView::SetZoom(double zoom) {
  FZoom = std::clamp(zoom, 0.1, 8.0);
  // Example: 100 % at 96 dpi gives 96 / 25.4, about 3.78 px/mm.
  const double pixelsPerMm = FZoom * logicalDpiX() / MmPerInch;
  setTransform(QTransform::fromScale(pixelsPerMm, pixelsPerMm));
  FScene.ViewScaleChanged();
  emit ZoomChanged(FZoom);
}

void TDesignView::ZoomIn() {
  // The small offset moves a zoom equal to a step on to the next: 1.0 goes to 1.25, 1.1 to 1.25;
  // at 8.0 it stays.
  const auto next = std::upper_bound(ZoomSteps.begin(), ZoomSteps.end(), FZoom + 1e-6);
  SetZoom(next != ZoomSteps.end() ? *next : ZoomSteps.back());
}

void TDesignView::ZoomOut() {
  // The first step not below the current zoom, then the one before it: 1.0 goes to 0.75, 1.1 to
  // 1.0; at 0.25 it stays.
  const auto next = std::lower_bound(ZoomSteps.begin(), ZoomSteps.end(), FZoom - 1e-6);
  SetZoom(next != ZoomSteps.begin() ? *(next - 1) : ZoomSteps.front());
}

void TDesignView::ZoomToWidth() {
  // Twice a scrollbar's width is held back from the viewport.
  const double available = viewport()->width() - 2.0 * verticalScrollBar()->sizeHint().width();
  // The scene width includes the grey margins on both sides.
  const double needed = FScene.sceneRect().width() * logicalDpiX() / MmPerInch;
  if (needed > 0 && available > 0)
    SetZoom(available / needed);
}

void TDesignView::showEvent(QShowEvent* event) {
  QGraphicsView::showEvent(event);
  if (!FShown) {
    FShown = true;
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
  }
}

void TDesignView::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    if (event->angleDelta().y() > 0)
      ZoomIn();
    else if (event->angleDelta().y() < 0)
      ZoomOut();
    event->accept();
    return;
  }
  QGraphicsView::wheelEvent(event);
}

} // namespace scrivana::workbench
