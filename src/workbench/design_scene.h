#pragma once

#include "workbench/element_factory.h"
#include "workbench/element_ref.h"

#include <QGraphicsScene>
#include <QPointF>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace scrivana::workbench {

class TTemplateDocument;
class TBandItem;
class TBandBarItem;
class TElementItem;

// The canvas: the template's bands stacked top to bottom in millimetres, each followed by a bar
// that carries its name and is dragged to change its height. Band areas start at x = 0 (the left
// margin) and are as wide as the page between its margins. The scene shows the document and
// turns mouse work into the document's edits; it changes nothing else.
class TDesignScene : public QGraphicsScene {
  Q_OBJECT
public:
  static constexpr double BarHeight = 5; // mm

  explicit TDesignScene(TTemplateDocument& document, QObject* parent = nullptr);
  ~TDesignScene() override;

  TTemplateDocument& Document() const { return FDocument; }

  double BandWidth() const;
  // The band's height, or the height it is being dragged to.
  double BandHeight(TBandKind kind) const;
  // Scene y of the band's top edge.
  double BandTop(TBandKind kind) const;
  // The band a scene y belongs to: a band's area and the bar below it count for that band; above
  // the first band counts for the first, below the last for the last.
  TBandKind BandAtY(double y) const;
  // The band whose area (not its bar) holds the point.
  std::optional<TBandKind> BandAt(QPointF scenePos) const;
  TBandItem* BandItem(TBandKind kind) const;
  TBandBarItem* BandBar(TBandKind kind) const;

  double GridSize() const { return FGridSize; }
  void SetGridSize(double mm);
  bool SnapToGrid() const { return FSnapToGrid; }
  void SetSnapToGrid(bool on) { FSnapToGrid = on; }
  bool GridVisible() const { return FGridVisible; }
  void SetGridVisible(bool on);
  // The nearest grid line when snapping is on; the value itself otherwise.
  double Snap(double mm) const;

  // The selected elements in the order they were selected: the first leads align and same-size.
  TElementRefs SelectedRefs() const;
  void SelectRefs(const TElementRefs& refs);
  TElementItem* ItemAt(TElementRef ref) const;

  // The kind that the next click on a band places; nothing while the mouse selects.
  std::optional<TElementKind> Tool() const { return FTool; }
  void SetTool(std::optional<TElementKind> tool);

  // View pixels per millimetre, for handles that keep their size on screen at every zoom.
  double ViewScale() const;
  void ViewScaleChanged();

  // A drag of the selected elements, begun by the element under the mouse.
  void BeginMove(TElementItem* grabbed, QPointF scenePos);
  void UpdateMove(QPointF scenePos);
  void EndMove();
  bool Moving() const { return FMove.has_value(); }
  // The height a band shows while its bar is dragged; nothing shows the document's.
  void SetLiveBandHeight(TBandKind kind, std::optional<double> height);

signals:
  void SelectedRefsChanged();
  void ToolChanged();
  // A click on a band with a tool chosen: the place, in mm from the band's top-left.
  void PlaceRequested(scrivana::workbench::TElementKind kind, scrivana::workbench::TBandKind band,
                      QPointF position);
  // A field from the field list dropped on a band.
  void FieldDropped(const scrivana::workbench::TFieldChoice& field,
                    scrivana::workbench::TBandKind band, QPointF position);

protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void dragEnterEvent(QGraphicsSceneDragDropEvent* event) override;
  void dragMoveEvent(QGraphicsSceneDragDropEvent* event) override;
  void dragLeaveEvent(QGraphicsSceneDragDropEvent* event) override;
  void dropEvent(QGraphicsSceneDragDropEvent* event) override;

private:
  void Sync();
  void Layout();
  void TrackSelectionOrder();
  // The band-local top-left for a point, snapped.
  QPointF LocalPlace(TBandKind band, QPointF scenePos) const;

  struct TMove {
    TElementItem* Grabbed;
    QPointF StartScene;
    std::map<TElementItem*, QPointF> StartPos; // in the item's band
  };

  TTemplateDocument& FDocument;
  std::map<TBandKind, TBandItem*> FBands;
  std::map<TBandKind, TBandBarItem*> FBars;
  std::map<TBandKind, std::vector<TElementItem*>> FItems;
  std::map<TBandKind, double> FLiveHeights;
  std::vector<TElementItem*> FSelectionOrder;
  bool FSelecting = false;
  std::optional<TMove> FMove;
  std::optional<TElementKind> FTool;
  double FGridSize = 1;
  bool FSnapToGrid = true;
  bool FGridVisible = true;
};

} // namespace scrivana::workbench
