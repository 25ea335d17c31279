#pragma once

#include <QGraphicsView>

namespace scrivana::workbench {

class TDesignScene;

// Shows the canvas at a zoom where 100 % is the paper's real size on a screen of the device's
// resolution. Ctrl and the mouse wheel zoom; a drag on empty paper selects with a rubber band.
class TDesignView : public QGraphicsView {
  Q_OBJECT
public:
  explicit TDesignView(TDesignScene& scene, QWidget* parent = nullptr);

  double Zoom() const { return FZoom; }
  // Clamped to 10 %..800 %.
  void SetZoom(double zoom);
  void ZoomIn();
  void ZoomOut();
  // The zoom at which the bands fill the view's width.
  void ZoomToWidth();

signals:
  void ZoomChanged(double zoom);

protected:
  void wheelEvent(QWheelEvent* event) override;
  // The first time: the top of the page, where a template starts.
  void showEvent(QShowEvent* event) override;

private:
  TDesignScene& FScene;
  double FZoom = 1;
  bool FShown = false;
};

} // namespace scrivana::workbench
