#pragma once

#include "reports/generic_reporter.h"

#include <QString>
#include <QWidget>
#include <memory>

class QFileDialog;

namespace scrivana::workbench {

class TReportDesigner;

// The workbench's main window: one form definition per run, chosen in a file dialog at start,
// with the template designer filling the window.
class TTemplateDesginer : public QWidget {
  Q_OBJECT
public:
  explicit TTemplateDesginer(QWidget* parent = nullptr);
  ~TTemplateDesginer() override;

  // The start-up sequence, before the window is shown: the file dialog, the caption, loading the
  // definition and the design entry. False when the file dialog was cancelled: the program ends.
  // A definition that does not load, or a failure while the designer is prepared, is shown in a
  // message box; the window then opens without a designer.
  bool FormCreate();

  QFileDialog* OpenDialog() const { return FOpenDialog; }
  // Holds the designer, filling the client area.
  QWidget* Panel1() const { return FPanel1; }
  // The full path of the chosen definition; empty before one is chosen.
  const QString& FormDef() const { return FFormDef; }
  // The designer inside Panel1; null when none was opened (cancelled question, failure).
  TReportDesigner* Designer() const { return FDesigner; }
  // The reporter whose sample datasets the designer shows; null without a designer.
  TGenericReporter* Reporter() const { return FReporter.get(); }

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void OpenDesigner();

  QWidget* FPanel1;
  QFileDialog* FOpenDialog;
  QString FFormDef;
  // The designer reads the reporter: it goes first (see the destructor).
  std::unique_ptr<TGenericReporter> FReporter;
  TReportDesigner* FDesigner = nullptr;
};

} // namespace scrivana::workbench
