#pragma once

#include "reports/report_template.h"
#include "workbench/element_ref.h"

#include <QGraphicsItem>
#include <optional>

namespace scrivana::workbench {

class TDesignScene;

// One element on the canvas, a child of its band's item. It draws the document's element at
// ref; while it is being resized it draws the size under the mouse. Selected elements show eight
// handles; a drag on a handle resizes, a drag elsewhere moves every selected element.
class TElementItem : public QGraphicsItem {
public:
  TElementItem(TDesignScene& scene, TElementRef ref);

  TElementRef Ref() const { return FRef; }
  void SetRef(TElementRef ref) { FRef = ref; }
  // Takes position and size from the document again.
  void Refresh();
  // The element's box in mm, in its band.
  reports::TBounds Bounds() const;
  // Whether the scene draws this one as the leader of the selection.
  void SetLeader(bool leader);

  QRectF boundingRect() const override;
  QPainterPath shape() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
  void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;

private:
  // Handles clockwise from the top-left corner: 0 top-left, 1 top, 2 top-right, 3 right,
  // 4 bottom-right, 5 bottom, 6 bottom-left, 7 left.
  std::optional<int> HandleAt(QPointF local) const;
  QRectF HandleRect(int handle) const;
  double HandleSize() const;

  TDesignScene& FScene;
  TElementRef FRef;
  std::optional<reports::TBounds> FLiveBounds;
  std::optional<int> FResizeHandle;
  reports::TBounds FResizeStart;
  QPointF FResizePress; // in the band
  bool FLeader = false;
};

} // namespace scrivana::workbench
