#pragma once

#include "reports/generic_reporter.h"

#include <cstdint>
#include <filesystem>
#include <memory>

class QWidget;

namespace scrivana::workbench {

// The design entry of the workbench: asks which patient details class the template is designed
// against (the reporter's question, in an input box offering the registered classes; a typed
// name is taken too) and prepares the reporter's datasets with sample values for that class,
// dates and numbers in the conventions of the Windows locale localeId. An answer that is not a
// registered class is refused with a message box and the question is asked again, the answer
// kept. Null when the user cancels. Throws what preparing the datasets throws (a field type the
// report cannot hold).
std::unique_ptr<TGenericReporter> DesignTemplate(const TFormDefinition& formDef, QWidget* parent,
                                                 std::int32_t localeId = 0);

// The locale the service prints in for a definition of its exchange folder: the "Locale" of the
// service's configuration file in the application folder above the exchange folder. 0 (the
// machine's locale) when the definition is not in an exchange folder's "FormDefs", or the file
// or the value is missing.
std::int32_t ServiceLocaleId(const std::filesystem::path& formDefFile);

} // namespace scrivana::workbench
