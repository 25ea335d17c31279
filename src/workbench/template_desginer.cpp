/*
 * Hosts the workbench window. The constructor builds an empty panel and a file dialog for
 * definitions; FormCreate runs the dialog, adds the chosen path to the caption and calls
 * OpenDesigner, which loads the definition, prepares the sample reporter and puts a report
 * designer into the panel. The reporter is owned here and the designer only points at it.
 */
#include "workbench/template_desginer.h"

#include "forms/form_definition.h"
#include "workbench/design_template.h"
#include "workbench/report_designer.h"
#include "workbench/workbench_texts.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QVBoxLayout>
#include <exception>

namespace scrivana::workbench {

TTemplateDesginer::TTemplateDesginer(QWidget* parent)
    : QWidget(parent), FPanel1(new QWidget(this)), FOpenDialog(new QFileDialog(this)) {
  setWindowTitle(QString::fromUtf8(texts::MainCaption));
  resize(texts::ClientWidth, texts::ClientHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FPanel1);
  FPanel1->setObjectName(QStringLiteral("Panel1"));
  auto* panelLayout = new QVBoxLayout(FPanel1);
  panelLayout->setContentsMargins(0, 0, 0, 0);

  FOpenDialog->setObjectName(QStringLiteral("OpenDialog"));
  FOpenDialog->setOption(QFileDialog::DontUseNativeDialog);
  FOpenDialog->setWindowTitle(QString::fromUtf8(texts::OpenDialogTitle));
  FOpenDialog->setNameFilter(QString::fromUtf8(texts::OpenDialogFilter));
  FOpenDialog->setFileMode(QFileDialog::ExistingFile);
  FOpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
}

TTemplateDesginer::~TTemplateDesginer() {
  // The designer is deleted here, before the members: as a child of FPanel1, Qt would otherwise
  // delete it in the QWidget destructor, after FReporter is already gone.
  delete FDesigner;
  FDesigner = nullptr;
}

bool TTemplateDesginer::FormCreate() {
  if (FOpenDialog->exec() != QDialog::Accepted || FOpenDialog->selectedFiles().isEmpty())
    return false;
  FFormDef = QFileInfo(FOpenDialog->selectedFiles().constFirst()).absoluteFilePath();
  setWindowTitle(windowTitle() + QString::fromUtf8(texts::CaptionSeparator) + FFormDef);
  try {
    OpenDesigner();
  } catch (const std::exception& error) {
    QMessageBox::critical(this, QString::fromUtf8(texts::MainCaption),
                          QString::fromUtf8(error.what()));
  }
  // Also true when opening failed: the error has been shown, and the window opens without a
  // designer.
  return true;
}

void TTemplateDesginer::OpenDesigner() {
  const std::filesystem::path file = FFormDef.toStdString();
  TFormDefinition definition = TFormDefinition::LoadFromFile(file);
  // A definition without fields is refused before any reporter is prepared.
  if (definition.Fields().empty())
    throw std::runtime_error(
        QString::fromUtf8(texts::DefinitionWithoutFields).arg(FFormDef).toStdString());
  try {
    FReporter = DesignTemplate(definition, this, ServiceLocaleId(file));
  } catch (const std::exception& error) {
    // Said with the file it is about, as the reader's errors are.
    throw std::runtime_error(FFormDef.toStdString() + ": " + error.what());
  }
  // A null reporter leaves the window without a designer and shows no message.
  if (!FReporter)
    return;
  TDesignContext context;
  context.FormDefFile = file;
  // An empty path when no template file exists, so the designer starts on a new template.
  context.DefaultTemplateFile = DefaultTemplateFile(file, definition.Template()).value_or("");
  context.Reporter = FReporter.get();
  FDesigner = new TReportDesigner(std::move(context), FPanel1);
  FPanel1->layout()->addWidget(FDesigner);
}

void TTemplateDesginer::closeEvent(QCloseEvent* event) {
  // Refusing the close when MaybeSave fails keeps unsaved edits open.
  if (FDesigner != nullptr && !FDesigner->MaybeSave())
    event->ignore();
  else
    event->accept();
}

} // namespace scrivana::workbench
