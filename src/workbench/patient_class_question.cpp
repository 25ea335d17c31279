/*
 * Builds the question's prompt from the registered patient details class names, sorted. It then
 * repeats an input dialog until CreateNew accepts the typed name or the user cancels.
 */
#include "workbench/patient_class_question.h"

#include "model/patient_details.h"
#include "workbench/workbench_texts.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>
#include <algorithm>

namespace scrivana::workbench {

namespace {

QString ClassNames() {
  // Sorted so the names read alphabetically whatever order the registry returns them in.
  std::vector<std::string> names = TPatientDetailsClasses::RegClassesNames();
  std::sort(names.begin(), names.end());
  QStringList list;
  for (const std::string& name : names)
    list << QString::fromStdString(name);
  return list.join(QString::fromUtf8(texts::PatientClassSeparator));
}

} // namespace

QString PatientClassPrompt() {
  return QString::fromUtf8(texts::PatientClassPrompt) + ClassNames();
}

std::optional<std::string> AskPatientDetailsClass(QWidget* parent) {
  QInputDialog dialog(parent);
  dialog.setWindowTitle(QString::fromUtf8(texts::PatientClassTitle));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setLabelText(PatientClassPrompt());
  dialog.setTextValue(QString::fromUtf8(texts::DefaultPatientClass));
  // The same dialog is reused, so after a refusal it reopens still showing the rejected text for
  // correction.
  for (;;) {
    if (dialog.exec() != QDialog::Accepted)
      return std::nullopt;
    const std::string answer = dialog.textValue().toStdString();
    // Acceptance rests on CreateNew's result for the typed name, and the answer is returned
    // exactly as typed.
    if (TPatientDetailsClasses::CreateNew(answer))
      return answer;
    QMessageBox::warning(
        parent, QString::fromUtf8(texts::PatientClassTitle),
        QString::fromUtf8(texts::UnknownPatientClass).arg(dialog.textValue(), ClassNames()));
  }
}

} // namespace scrivana::workbench
