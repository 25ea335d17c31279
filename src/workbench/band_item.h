#pragma once

#include "workbench/element_ref.h"

#include <QGraphicsItem>
#include <optional>

namespace scrivana::workbench {

class TDesignScene;

// A band's area: white paper with the grid; its elements are its children, placed in mm from
// its top-left corner. It takes no mouse presses, so a drag on it draws the selection rubber
// band.
class TBandItem : public QGraphicsItem {
public:
  TBandItem(TDesignScene& scene, TBandKind kind);
  TBandKind Kind() const { return FKind; }
  void SetSize(double width, double height);

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
  TDesignScene& FScene;
  TBandKind FKind;
  double FWidth = 0;
  double FHeight = 0;
};

// The bar below a band: shows its name; dragging it up or down changes the band's height.
class TBandBarItem : public QGraphicsItem {
public:
  TBandBarItem(TDesignScene& scene, TBandKind kind);
  TBandKind Kind() const { return FKind; }
  void SetWidth(double width);

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
  TDesignScene& FScene;
  TBandKind FKind;
  double FWidth = 0;
  std::optional<double> FStartHeight;
  double FStartY = 0;
};

} // namespace scrivana::workbench
