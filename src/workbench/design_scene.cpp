/*
 * Builds the canvas from the template document: one band item and one bar per band kind, with
 * element items as children of their band. Sync keeps the items in step with the document whenever
 * it signals Changed. Layout stacks bands and bars from their heights, where a live height from a
 * bar drag overrides the document's. FSelectionOrder keeps the selected elements in the order they
 * were picked, and its first item is marked leader. FSelecting stops TrackSelectionOrder while the
 * scene changes selection itself. Element drags run BeginMove, UpdateMove, EndMove, and the last
 * hands the relocations to the document; tool clicks and field drops only emit signals with
 * snapped band-local places.
 */
#include "workbench/design_scene.h"

#include "workbench/band_item.h"
#include "workbench/element_item.h"
#include "workbench/template_document.h"

#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QMimeData>
#include <algorithm>
#include <cmath>

namespace scrivana::workbench {

namespace {

constexpr double SceneMargin = 10; // mm of grey around the bands

} // namespace

TDesignScene::TDesignScene(TTemplateDocument& document, QObject* parent)
    : QGraphicsScene(parent), FDocument(document) {
  setBackgroundBrush(QColor(128, 134, 144));
  // Items are built in BandKinds order, the same order BandTop stacks them in.
  for (TBandKind kind : BandKinds) {
    auto* band = new TBandItem(*this, kind);
    addItem(band);
    FBands[kind] = band;
    auto* bar = new TBandBarItem(*this, kind);
    addItem(bar);
    FBars[kind] = bar;
  }
  connect(&FDocument, &TTemplateDocument::Changed, this, &TDesignScene::Sync);
  connect(&FDocument, &TTemplateDocument::SelectionRequested, this, &TDesignScene::SelectRefs);
  connect(this, &QGraphicsScene::selectionChanged, this, &TDesignScene::TrackSelectionOrder);
  // The first Sync creates the element items and the first layout.
  Sync();
}

TDesignScene::~TDesignScene() {
  // Items go with the scene; nothing may answer their selection changes on the way.
  disconnect(this, &QGraphicsScene::selectionChanged, this, &TDesignScene::TrackSelectionOrder);
}

double TDesignScene::BandWidth() const {
  const reports::TPageSetup& page = FDocument.Template().Page;
  // Page width minus both margins, never under 1 mm, so the bands keep a width even when the
  // margins exceed the page.
  return std::max(1.0, page.PageWidth() - page.MarginLeft - page.MarginRight);
}

double TDesignScene::BandHeight(TBandKind kind) const {
  const auto live = FLiveHeights.find(kind);
  return live != FLiveHeights.end() ? live->second : BandOf(FDocument.Template(), kind).Height;
}

double TDesignScene::BandTop(TBandKind kind) const {
  // Sums the height plus bar of every band before this one; with a 20 mm first band, the second
  // starts at 20 + 5 = 25.
  double top = 0;
  for (TBandKind other : BandKinds) {
    if (other == kind)
      break;
    top += BandHeight(other) + BarHeight;
  }
  return top;
}

TBandKind TDesignScene::BandAtY(double y) const {
  for (TBandKind kind : BandKinds)
    if (y < BandTop(kind) + BandHeight(kind) + BarHeight)
      return kind;
  return BandKinds.back();
}

std::optional<TBandKind> TDesignScene::BandAt(QPointF scenePos) const {
  // Outside 0..BandWidth in x there is no band; in y the range stops at the band's bottom, so its
  // bar counts for none.
  if (scenePos.x() < 0 || scenePos.x() > BandWidth())
    return std::nullopt;
  for (TBandKind kind : BandKinds) {
    const double top = BandTop(kind);
    if (scenePos.y() >= top && scenePos.y() < top + BandHeight(kind))
      return kind;
  }
  return std::nullopt;
}

TBandItem* TDesignScene::BandItem(TBandKind kind) const {
  // at throws for a kind the constructor did not build.
  return FBands.at(kind);
}
TBandBarItem* TDesignScene::BandBar(TBandKind kind) const {
  return FBars.at(kind);
}

void TDesignScene::SetGridSize(double mm) {
  // A size of zero or less becomes 1 mm; update repaints the grid.
  FGridSize = mm > 0 ? mm : 1;
  update();
}

void TDesignScene::SetGridVisible(bool on) {
  FGridVisible = on;
  update();
}

// Example: 12.34 on a 0.1 mm grid rounds to 123 steps, 12.300000000000001, which the rounding to
// 1/1000 turns into 12.3.
double TDesignScene::Snap(double mm) const {
  if (!FSnapToGrid || FGridSize <= 0)
    return mm;
  // Rounded to 1/1000 mm so that 0.1-mm grids give the numbers a person types.
  return std::round(std::round(mm / FGridSize) * FGridSize * 1000) / 1000;
}

double TDesignScene::ViewScale() const {
  const QList<QGraphicsView*> list = views();
  // The horizontal scale of the first view, or 0 when the scene has no view.
  const double scale = list.isEmpty() ? 0 : list.constFirst()->transform().m11();
  // 4 px/mm stands in when there is no view or the scale is not positive.
  return scale > 0 ? scale : 4;
}

void TDesignScene::ViewScaleChanged() {
  for (auto& [kind, items] : FItems)
    for (TElementItem* item : items)
      item->Refresh();
}

void TDesignScene::Layout() {
  const double width = BandWidth();
  for (TBandKind kind : BandKinds) {
    const double top = BandTop(kind);
    const double height = BandHeight(kind);
    FBands[kind]->setPos(0, top);
    FBands[kind]->SetSize(width, height);
    FBars[kind]->setPos(0, top + height);
    FBars[kind]->SetWidth(width);
    // The bar repaints even at an unchanged width, because its text shows the band height, which
    // SetWidth does not track.
    FBars[kind]->update();
  }
  // The bottom of the last bar; the scene rectangle adds SceneMargin on every side.
  const double bottom = BandTop(BandKinds.back()) + BandHeight(BandKinds.back()) + BarHeight;
  QRectF rect(-SceneMargin, -SceneMargin, width + 2 * SceneMargin, bottom + 2 * SceneMargin);
  // While a bar is dragged the canvas may grow but not shrink: a shorter canvas would scroll
  // the view under the mouse.
  if (!FLiveHeights.empty())
    rect = rect.united(sceneRect());
  setSceneRect(rect);
}

void TDesignScene::Sync() {
  // Any element drag in progress is dropped, as the items' refs may no longer match the document.
  FMove.reset();
  Layout();
  // Deleting items changes the selection; TrackSelectionOrder is held back and runs once at the
  // end.
  FSelecting = true;
  for (TBandKind kind : BandKinds) {
    std::vector<TElementItem*>& items = FItems[kind];
    const int count = static_cast<int>(BandOf(FDocument.Template(), kind).Elements.size());
    // Items match elements by position, so surplus items go from the end, and each leaves the
    // selection order before deletion so no dangling pointer stays there.
    while (static_cast<int>(items.size()) > count) {
      TElementItem* item = items.back();
      items.pop_back();
      std::erase(FSelectionOrder, item);
      delete item;
    }
    while (static_cast<int>(items.size()) < count) {
      // A new item's ref is its band and its position in that band's list.
      auto* item = new TElementItem(*this, {kind, static_cast<int>(items.size())});
      item->setParentItem(FBands[kind]);
      items.push_back(item);
    }
    // Every item refreshes, since an index may now point at a different element.
    for (TElementItem* item : items)
      item->Refresh();
  }
  FSelecting = false;
  TrackSelectionOrder();
}

void TDesignScene::SetLiveBandHeight(TBandKind kind, std::optional<double> height) {
  // A height is stored or overwritten; nullopt removes it so BandHeight falls back to the
  // document; each call lays out again.
  if (height)
    FLiveHeights[kind] = *height;
  else
    FLiveHeights.erase(kind);
  Layout();
}

TElementItem* TDesignScene::ItemAt(TElementRef ref) const {
  const auto found = FItems.find(ref.Band);
  // Null for an unknown band or an index outside the band's items.
  if (found == FItems.end() || ref.Index < 0 || ref.Index >= static_cast<int>(found->second.size()))
    return nullptr;
  return found->second[ref.Index];
}

TElementRefs TDesignScene::SelectedRefs() const {
  TElementRefs refs;
  for (TElementItem* item : FSelectionOrder)
    refs.push_back(item->Ref());
  return refs;
}

void TDesignScene::SelectRefs(const TElementRefs& refs) {
  // Builds the selection in the order of refs; refs without an item are skipped, and the signal is
  // emitted once, by TrackSelectionOrder.
  FSelecting = true;
  clearSelection();
  FSelectionOrder.clear();
  for (const TElementRef& ref : refs)
    if (TElementItem* item = ItemAt(ref)) {
      item->setSelected(true);
      FSelectionOrder.push_back(item);
    }
  FSelecting = false;
  TrackSelectionOrder();
}

void TDesignScene::TrackSelectionOrder() {
  if (FSelecting)
    return;
  std::vector<TElementItem*> selected;
  for (QGraphicsItem* item : selectedItems())
    if (auto* element = dynamic_cast<TElementItem*>(item))
      selected.push_back(element);
  // Deselected items leave; those still selected keep their order.
  std::erase_if(FSelectionOrder, [&](TElementItem* item) {
    return std::find(selected.begin(), selected.end(), item) == selected.end();
  });
  // Newly selected items join in the order of the bands, as a rubber band takes them.
  std::sort(selected.begin(), selected.end(),
            [](TElementItem* a, TElementItem* b) { return a->Ref() < b->Ref(); });
  for (TElementItem* item : selected)
    if (std::find(FSelectionOrder.begin(), FSelectionOrder.end(), item) == FSelectionOrder.end())
      FSelectionOrder.push_back(item);
  // Only the first item in the order is leader; every other item has the mark cleared.
  for (auto& [kind, items] : FItems)
    for (TElementItem* item : items)
      item->SetLeader(!FSelectionOrder.empty() && item == FSelectionOrder.front());
  emit SelectedRefsChanged();
}

void TDesignScene::SetTool(std::optional<TElementKind> tool) {
  // An unchanged tool changes no cursor and emits nothing.
  if (tool == FTool)
    return;
  FTool = tool;
  for (QGraphicsView* view : views())
    view->viewport()->setCursor(tool ? Qt::CrossCursor : Qt::ArrowCursor);
  emit ToolChanged();
}

QPointF TDesignScene::LocalPlace(TBandKind band, QPointF scenePos) const {
  // x is already band-local because bands start at x = 0; only y needs the band's top taken off.
  return QPointF(Snap(scenePos.x()), Snap(scenePos.y() - BandTop(band)));
}

void TDesignScene::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  // With a tool chosen, a left click is consumed even off the bands; on a band the tool is cleared
  // before the signal, so one click places one element.
  if (FTool && event->button() == Qt::LeftButton) {
    if (const std::optional<TBandKind> band = BandAt(event->scenePos())) {
      const TElementKind kind = *FTool;
      SetTool(std::nullopt);
      emit PlaceRequested(kind, *band, LocalPlace(*band, event->scenePos()));
    }
    event->accept();
    return;
  }
  QGraphicsScene::mousePressEvent(event);
}

void TDesignScene::BeginMove(TElementItem* grabbed, QPointF scenePos) {
  // Start positions of every selected item plus the grabbed one, which need not be selected; the
  // map keeps one entry per item.
  TMove move{grabbed, scenePos, {}};
  for (TElementItem* item : FSelectionOrder)
    move.StartPos[item] = item->pos();
  move.StartPos[grabbed] = grabbed->pos();
  FMove = std::move(move);
}

void TDesignScene::UpdateMove(QPointF scenePos) {
  if (!FMove)
    return;
  // The grabbed element lands on the grid; the others keep their distance to it.
  const QPointF start = FMove->StartPos.at(FMove->Grabbed);
  // Example: grabbed item at x 10.2, mouse moved 3 mm, 1 mm grid: the target 13.2 snaps to 13, so
  // every item moves by 2.8.
  const QPointF target = start + (scenePos - FMove->StartScene);
  const QPointF delta = QPointF(Snap(target.x()), Snap(target.y())) - start;
  for (auto& [item, position] : FMove->StartPos)
    item->setPos(position + delta);
}

void TDesignScene::EndMove() {
  if (!FMove)
    return;
  // FMove is taken out and reset first, so Sync and later calls see no drag.
  const TMove move = std::move(*FMove);
  FMove.reset();
  std::vector<TTemplateDocument::TRelocation> moves;
  bool changed = false;
  for (const auto& [item, startPos] : move.StartPos) {
    const TElementRef ref = item->Ref();
    reports::TBounds bounds = FDocument.Element(ref).Bounds;
    const QPointF topLeft = item->scenePos();
    // The band comes from the item's scene top, since pos() is relative to the band it started in.
    const TBandKind band = BandAtY(topLeft.y());
    double x = item->pos().x();
    double y = topLeft.y() - BandTop(band);
    // Within a band the grabbed item was snapped while moving; a new band gets a fresh snap of the
    // coordinates measured from that band.
    if (band != ref.Band) {
      x = Snap(x);
      y = Snap(y);
    }
    // The top-left corner stays on the band, the rest as far as the element fits.
    x = std::clamp(x, 0.0, std::max(0.0, BandWidth() - bounds.W));
    // Example: band 20 mm high, element 8 mm high, y 15 becomes 12; an element taller than the
    // band gets y 0.
    y = std::clamp(y, 0.0, std::max(0.0, BandHeight(band) - bounds.H));
    changed = changed || band != ref.Band || x != bounds.X || y != bounds.Y;
    bounds.X = x;
    bounds.Y = y;
    moves.push_back({ref, band, bounds});
  }
  if (!changed) {
    // With no change the items are put back at the document's positions, undoing a drag that
    // clamping cancelled.
    Sync();
    return;
  }
  // Later, from the event loop: moving to another band may delete the item whose mouse event
  // is running now.
  QMetaObject::invokeMethod(
      this, [this, moves] { FDocument.RelocateElements(QStringLiteral("Move"), moves); },
      Qt::QueuedConnection);
}

void TDesignScene::dragEnterEvent(QGraphicsSceneDragDropEvent* event) {
  // Only data carrying a field choice is accepted.
  event->setAccepted(event->mimeData() != nullptr && ReadFieldMime(*event->mimeData()));
}

void TDesignScene::dragMoveEvent(QGraphicsSceneDragDropEvent* event) {
  const bool field = event->mimeData() != nullptr && ReadFieldMime(*event->mimeData());
  // Moves are accepted only over a band's area, so bars and the grey margin refuse the drop.
  event->setAccepted(field && BandAt(event->scenePos()).has_value());
}

void TDesignScene::dragLeaveEvent(QGraphicsSceneDragDropEvent* event) {
  event->accept();
}

void TDesignScene::dropEvent(QGraphicsSceneDragDropEvent* event) {
  const std::optional<TFieldChoice> field =
      event->mimeData() != nullptr ? ReadFieldMime(*event->mimeData()) : std::nullopt;
  const std::optional<TBandKind> band = BandAt(event->scenePos());
  if (!field || !band) {
    event->ignore();
    return;
  }
  // A copy action, so the source keeps the field.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  emit FieldDropped(*field, *band, LocalPlace(*band, event->scenePos()));
}

} // namespace scrivana::workbench
