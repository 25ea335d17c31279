#include "workbench/design_template.h"

#include "workbench/workbench_texts.h"

#include <QInputDialog>
#include <QMessageBox>

namespace scrivana::workbench {

std::unique_ptr<TGenericReporter> DesignTemplate(const TFormDefinition& formDef, QWidget* parent) {
  const TGenericReporter::TDetailsClassQuestion question = TGenericReporter::DetailsClassQuestion();
  QInputDialog dialog(parent);
  dialog.setWindowTitle(QString::fromStdString(question.Title));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setLabelText(QString::fromStdString(question.Prompt));
  dialog.setTextValue(QString::fromStdString(question.DefaultAnswer));
  for (;;) {
    if (dialog.exec() != QDialog::Accepted)
      return nullptr;
    try {
      return TGenericReporter::DesignTemplate(&formDef, dialog.textValue().toStdString());
    } catch (const EUnknownPatientDetailsClass& error) {
      QMessageBox::warning(parent, QString::fromStdString(question.Title),
                           QString::fromUtf8(error.what()));
    }
  }
}

} // namespace scrivana::workbench
