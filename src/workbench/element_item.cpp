/*
 * Implements the canvas item for one report element: it reads its box from the scene's document,
 * draws the element through PaintElement, then adds an outline and, when selected, eight handles.
 * A press on a handle records the handle, the starting box and the press point in band
 * coordinates. Each later move rebuilds a live box in FLiveBounds, which Bounds() prefers over the
 * document, and the release writes that box back as a single "Resize" change. A press anywhere
 * else adjusts the selection and hands the drag to the scene's BeginMove, UpdateMove and EndMove,
 * which the item only forwards to.
 */
#include "workbench/element_item.h"

#include "workbench/design_scene.h"
#include "workbench/element_painter.h"
#include "workbench/template_document.h"

#include <QCursor>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <algorithm>

namespace scrivana::workbench {

namespace {

// Handle size in screen pixels. HandleSize divides it by the view scale so handles keep this
// on-screen size at every zoom; at a scale of 3.5 pixels per mm a handle is 2 mm wide.
constexpr double HandlePixels = 7;
constexpr double MinSize = 0.5; // mm; a line keeps a zero height or width

} // namespace

// Refresh places the item at the document's position immediately, so it needs FScene and FRef to
// be set first.
TElementItem::TElementItem(TDesignScene& scene, TElementRef ref) : FScene(scene), FRef(ref) {
  setFlag(ItemIsSelectable);
  setAcceptHoverEvents(true);
  Refresh();
}

// During a resize the live box wins, so painting, boundingRect and handle placement all follow the
// mouse while the document still holds the old box.
reports::TBounds TElementItem::Bounds() const {
  return FLiveBounds ? *FLiveBounds : FScene.Document().Element(FRef).Bounds;
}

void TElementItem::Refresh() {
  // Called before the move because boundingRect depends on the size, which may also have changed
  // in the document.
  prepareGeometryChange();
  const reports::TBounds bounds = Bounds();
  setPos(bounds.X, bounds.Y);
  update();
}

void TElementItem::SetLeader(bool leader) {
  if (leader != FLeader) {
    FLeader = leader;
    update();
  }
}

double TElementItem::HandleSize() const {
  return HandlePixels / FScene.ViewScale();
}

QRectF TElementItem::boundingRect() const {
  const reports::TBounds bounds = Bounds();
  // The margin is one full handle on each side, because HandleRect puts the handles entirely
  // outside the box and they must fall inside the area the scene repaints.
  const double margin = HandleSize();
  return QRectF(0, 0, bounds.W, bounds.H).adjusted(-margin, -margin, margin, margin);
}

QPainterPath TElementItem::shape() const {
  // A thin line or a tiny box stays easy to pick.
  const reports::TBounds bounds = Bounds();
  // Half a handle on each side; for a zero-height line with 7 px handles, the pickable strip is 7
  // px tall.
  const double pick = HandleSize() / 2;
  QPainterPath path;
  path.addRect(QRectF(0, 0, bounds.W, bounds.H).adjusted(-pick, -pick, pick, pick));
  return path;
}

QRectF TElementItem::HandleRect(int handle) const {
  // Just outside the box, so that all of a small element can still be grabbed to move it.
  const reports::TBounds bounds = Bounds();
  const double size = HandleSize();
  const double left = -size, centre = bounds.W / 2 - size / 2, right = bounds.W;
  const double top = -size, middle = bounds.H / 2 - size / 2, bottom = bounds.H;
  // Each handle index selects one column and one row. Handle 3 (right), for example, sits at x = W
  // and y = H/2 - size/2. Callers pass indices 0 to 7 only.
  const double xs[] = {left, centre, right, right, right, centre, left, left};
  const double ys[] = {top, top, top, middle, bottom, bottom, bottom, middle};
  return QRectF(xs[handle], ys[handle], size, size);
}

std::optional<int> TElementItem::HandleAt(QPointF local) const {
  // Handles respond only while the item is selected, which matches paint drawing them only then.
  if (!isSelected())
    return std::nullopt;
  // The first hit wins in index order. On a tiny or zero-width element the handle rects overlap,
  // and the lower index takes the press.
  for (int handle = 0; handle < 8; ++handle)
    if (HandleRect(handle).contains(local))
      return handle;
  return std::nullopt;
}

void TElementItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  // The element is painted from a copy whose bounds come from Bounds(), so a resize in progress is
  // drawn at its live size without writing to the document.
  reports::TReportElement element = FScene.Document().Element(FRef);
  element.Bounds = Bounds();
  painter->save();
  PaintElement(*painter, element);
  painter->restore();

  const QRectF box(0, 0, element.Bounds.W, element.Bounds.H);
  // A width of 0 plus a cosmetic pen gives a one-pixel outline at any zoom: solid blue when the
  // item is selected, dotted grey otherwise.
  QPen outline(isSelected() ? QColor(20, 90, 200) : QColor(170, 170, 170), 0,
               isSelected() ? Qt::SolidLine : Qt::DotLine);
  outline.setCosmetic(true);
  painter->setPen(outline);
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(box);
  if (!isSelected())
    return;
  // The selection leader's handles are filled blue; all other handles are white.
  painter->setBrush(FLeader ? QColor(20, 90, 200) : QColor(Qt::white));
  for (int handle = 0; handle < 8; ++handle)
    painter->drawRect(HandleRect(handle));
}

QVariant TElementItem::itemChange(GraphicsItemChange change, const QVariant& value) {
  // Flipping the selection adds or removes handles outside the box, so the scene is told to
  // repaint the item's area.
  if (change == ItemSelectedChange)
    prepareGeometryChange();
  return QGraphicsItem::itemChange(change, value);
}

void TElementItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
  // One cursor per handle, in handle order: opposite handles share a diagonal, vertical or
  // horizontal cursor. The rest of the item shows the move cursor.
  static const Qt::CursorShape cursors[] = {
      Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
      Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor};
  const std::optional<int> handle = HandleAt(event->pos());
  setCursor(handle ? cursors[*handle] : Qt::SizeAllCursor);
}

void TElementItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  // Only the left button is handled; ignoring other buttons lets the scene deal with them.
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  event->accept();
  // Ctrl or Shift toggles this item in the selection. If it ends up deselected there is nothing to
  // drag; if it ends up selected, it starts a move of the whole selection.
  if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
    setSelected(!isSelected());
    if (!isSelected())
      return;
  } else if (const std::optional<int> handle = HandleAt(event->pos())) {
    // A resize starts only without modifiers and only on a handle of a selected item. The press
    // point is mapped into the band so that deltas are in the same millimetres as the bounds.
    FResizeHandle = handle;
    FResizeStart = Bounds();
    FResizePress = mapToParent(event->pos());
    return;
  } else if (!isSelected()) {
    // A plain click on an unselected item replaces the selection. On an already selected item the
    // selection is kept, so the whole group moves.
    FScene.clearSelection();
    setSelected(true);
  }
  FScene.BeginMove(this, event->scenePos());
}

void TElementItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  // A move owned by the scene takes precedence; the item only passes on the scene position.
  if (FScene.Moving()) {
    FScene.UpdateMove(event->scenePos());
    return;
  }
  if (!FResizeHandle)
    return;
  // The dragged edges move with the mouse (snapped); the opposite ones stay.
  const QPointF delta = mapToParent(event->pos()) - FResizePress;
  const int handle = *FResizeHandle;
  const reports::TBounds& start = FResizeStart;
  double left = start.X, top = start.Y, right = start.X + start.W, bottom = start.Y + start.H;
  // Sides normally cannot shrink below 0.5 mm, but a side that starts at zero (a horizontal or
  // vertical line) may stay at zero, so the line is never thickened.
  const double minW = start.W == 0 ? 0 : MinSize, minH = start.H == 0 ? 0 : MinSize;
  // Handles 0, 6 and 7 move the left edge, capped so the box keeps at least minW. With X=10 and
  // W=20, dragging the edge by +25 snaps to about 35, and the cap brings it back to 30 - 0.5 =
  // 29.5.
  if (handle == 0 || handle == 6 || handle == 7)
    left = std::min(FScene.Snap(left + delta.x()), right - minW);
  if (handle == 2 || handle == 3 || handle == 4)
    right = std::max(FScene.Snap(right + delta.x()), left + minW);
  if (handle == 0 || handle == 1 || handle == 2)
    top = std::min(FScene.Snap(top + delta.y()), bottom - minH);
  if (handle == 4 || handle == 5 || handle == 6)
    bottom = std::max(FScene.Snap(bottom + delta.y()), top + minH);
  prepareGeometryChange();
  // Only the live box changes here; the document receives one change per drag, on release.
  FLiveBounds = reports::TBounds{left, top, right - left, bottom - top};
  setPos(left, top);
  update();
}

void TElementItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  if (FScene.Moving()) {
    FScene.EndMove();
    return;
  }
  if (!FResizeHandle)
    return;
  // The handle is cleared first so no resize state survives the release. A press without movement
  // has no live box, so the document stays unchanged.
  FResizeHandle.reset();
  if (!FLiveBounds)
    return;
  // The element is copied with the new box before FLiveBounds is reset, because after the reset
  // Bounds would fall back to the document's old box.
  reports::TReportElement element = FScene.Document().Element(FRef);
  element.Bounds = *FLiveBounds;
  prepareGeometryChange();
  FLiveBounds.reset();
  Refresh();
  FScene.Document().ChangeElements(QStringLiteral("Resize"), {{FRef, std::move(element)}});
  event->accept();
}

} // namespace scrivana::workbench
