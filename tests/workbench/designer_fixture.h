#pragma once

#include "support/temp_folder.h"
#include "workbench/design_scene.h"
#include "workbench/design_view.h"
#include "workbench/element_item.h"
#include "workbench/modal_script.h"
#include "workbench/report_designer.h"
#include "workbench/template_desginer.h"
#include "workbench/template_document.h"

#include <QPoint>
#include <QPointF>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace scrivana::workbench::test {

// A shown main window with the designer open on a copy of data/consent.xml in a temporary
// folder, reached as a person reaches it: the file dialog, then the default details class.
class TDesignerFixture : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Opens the window on definition as it stands (nothing is copied).
  void OpenOn(const std::filesystem::path& definition);

  TReportDesigner& Designer() const { return *FWindow->Designer(); }
  TTemplateDocument& Document() const { return Designer().Document(); }
  TDesignScene& Scene() const { return Designer().Scene(); }
  TDesignView& View() const { return Designer().View(); }
  const reports::TReportBand& Band(TBandKind kind) const {
    return BandOf(Document().Template(), kind);
  }

  // Where a band-local point (mm) is in the view's viewport.
  QPoint ViewPoint(TBandKind band, QPointF mm) const;
  // Drops the field list's item for pipeline.field at a band-local point, as a drag from the
  // list ends there.
  void DropField(const QString& pipeline, const QString& field, TBandKind band, QPointF mm);
  // Presses the left button at from, moves to to in steps and releases there; then lets the
  // event loop run what the release queued.
  void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Drag between band-local points (mm), both brought into sight first.
  void DragMm(TBandKind fromBand, QPointF from, TBandKind toBand, QPointF to);
  void Click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Chooses the kind in the palette and clicks the band at mm; the new element is selected.
  void Place(TElementKind kind, TBandKind band, QPointF mm);
  // Types value into the property editor's box for the property and leaves the box, as a
  // person moves on to the next one.
  void TypeProperty(const QString& name, const QString& value);
  // A key pressed while the canvas has the focus.
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Lets queued work (edits from mouse releases, editor updates) run.
  static void Settle();
  // The band-local box an element shows on the canvas, in mm.
  QRectF Shown(TElementRef ref) const;

  scrivana::test::TTempFolder FFolder;
  std::filesystem::path FDefinition;
  std::unique_ptr<TTemplateDesginer> FWindow;
};

void ExpectScriptDone(const TModalScript& script);
QString Q(const std::filesystem::path& path);

} // namespace scrivana::workbench::test
