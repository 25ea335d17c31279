/*
 * Asks which patient details class a template is designed against and reads the service's print
 * locale. The design entry loops a combo-box input dialog until the reporter prepares for the
 * answer or the user cancels. The locale helper finds the service's configuration file two folders
 * above a definitions folder and reads its first "Locale" line as an integer.
 */
#include "workbench/design_template.h"

#include "platform/fs/read_file.h"
#include "platform/text/ascii_text.h"
#include "workbench/service_layout.h"
#include "workbench/workbench_texts.h"

#include <QInputDialog>
#include <QMessageBox>
#include <charconv>
#include <sstream>

namespace scrivana::workbench {

std::unique_ptr<TGenericReporter> DesignTemplate(const TFormDefinition& formDef, QWidget* parent,
                                                 std::int32_t localeId) {
  const TGenericReporter::TDetailsClassQuestion question = TGenericReporter::DetailsClassQuestion();
  QInputDialog dialog(parent);
  dialog.setWindowTitle(QString::fromStdString(question.Title));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setLabelText(QString::fromStdString(question.Prompt));
  QStringList names;
  for (const std::string& name : question.ClassNames)
    names << QString::fromStdString(name);
  dialog.setComboBoxItems(names);
  dialog.setComboBoxEditable(true);
  dialog.setTextValue(QString::fromStdString(question.DefaultAnswer));
  // The dialog keeps its text between exec calls, so a refused answer is offered again; only
  // EUnknownPatientDetailsClass is caught, and any other exception leaves the function.
  for (;;) {
    if (dialog.exec() != QDialog::Accepted)
      return nullptr;
    try {
      return TGenericReporter::DesignTemplate(&formDef, dialog.textValue().toStdString(), localeId);
    } catch (const EUnknownPatientDetailsClass& error) {
      QMessageBox::warning(parent, QString::fromStdString(question.Title),
                           QString::fromUtf8(error.what()));
    }
  }
}

std::int32_t ServiceLocaleId(const std::filesystem::path& formDefFile) {
  const std::filesystem::path definitions = formDefFile.parent_path();
  if (definitions.filename() != servicelayout::FormDefsFolder)
    return 0;
  // Two levels up from the definitions folder: the exchange folder, then the application folder.
  const std::optional<std::string> configuration =
      fs::TryReadFile(definitions.parent_path().parent_path() / servicelayout::ConfigurationFile);
  if (!configuration)
    return 0;
  // "Name=Value" lines, the name in any letter case, as the service reads them.
  std::istringstream lines(*configuration);
  for (std::string line; std::getline(lines, line);) {
    // Drops the carriage return of CRLF lines.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const std::size_t equals = line.find('=');
    // Lines without '=' or with another name are skipped; the name is compared untrimmed, so "
    // Locale" does not match.
    if (equals == std::string::npos || !text::EqualsIgnoreCase(line.substr(0, equals), "Locale"))
      continue;
    std::int32_t id = 0;
    const std::string_view value = std::string_view(line).substr(equals + 1);
    const auto result = std::from_chars(value.data(), value.data() + value.size(), id);
    // The first "Locale" line decides: a value that is not wholly an integer gives 0 without
    // looking further; "Locale=1031" gives 1031, "Locale=1031 " gives 0.
    return result.ec == std::errc() && result.ptr == value.data() + value.size() ? id : 0;
  }
  return 0;
}

} // namespace scrivana::workbench
