#pragma once

#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace scrivana::workbench {

// The prompt of the question: the fixed text followed by every registered details class name,
// sorted, joined by ", ".
QString PatientClassPrompt();

// Asks which patient details class the template is designed against. An answer that names no
// registered class (letter case counts) is refused with a message box and the question is asked
// again with the answer kept; nothing when the user cancels.
std::optional<std::string> AskPatientDetailsClass(QWidget* parent);

} // namespace scrivana::workbench
