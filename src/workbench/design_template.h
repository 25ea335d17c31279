#pragma once

#include "reports/generic_reporter.h"

#include <memory>

class QWidget;

namespace scrivana::workbench {

// The design entry of the workbench: asks which patient details class the template is designed
// against (the reporter's question, in an input box) and prepares the reporter's datasets with
// sample values for that class. An answer that is not a registered class is refused with a
// message box and the question is asked again, the answer kept. Null when the user cancels.
// Throws what preparing the datasets throws (a field type the report cannot hold).
std::unique_ptr<TGenericReporter> DesignTemplate(const TFormDefinition& formDef, QWidget* parent);

} // namespace scrivana::workbench
