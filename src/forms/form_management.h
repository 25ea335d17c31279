#pragma once

#include "forms/form_definition.h"
#include "model/form_data_exchange.h"
#include "model/patient.h"
#include "model/raw_value_pairs.h"

#include <string>
#include <string_view>
#include <vector>

namespace scrivana {

// Checks one post of form values against the form's definition and stores what it accepts in
// the patient's form item: the value under the posted name, an alert for a truthy value of a
// field marked triggerAlert, and the value of a "Patient." field in the patient's details too.
// Works on the caller's copies of the patient and the item; the caller writes them back.
class TFormManagement {
public:
  // One message per rejected pair, in posted order; empty when every pair was accepted. Without
  // a definition (the session holds no copy of it, or FormId cannot name one) the only message is
  // "Unable to find a form definition for <FormId>" and nothing is touched. PatientInfoChanged
  // tells whether a patient field was written. A value a patient property cannot take throws
  // (EPlainError from TPatient::TrySetFieldValue) with the pairs before it already applied to
  // the copies, so the caller must then drop them.
  static std::vector<std::string> ProcessPutData(const TFormDefinition* Definition,
                                                 TPatient& Patient, std::string_view FormId,
                                                 const TRawValuePairs& FormData,
                                                 TFormDataExchange& FormItem,
                                                 bool& PatientInfoChanged);

  // For a "boolean" field (letter case ignored): "0", "false", "no", "n" and "off" in any letter
  // case -> "false", "" stays "", anything else ("1", "true", "yes", ...) -> "true". Other types
  // keep the value.
  static std::string NormalizeFieldValue(std::string_view value, std::string_view fieldType);
  // "false" for "" and the answers NormalizeFieldValue stores as "false"; "true" for the rest.
  static std::string_view IsTruthyValue(std::string_view value);

  bool PatientDataUpdated() const { return FPatientDataUpdated; }

private:
  TFormManagement(const TFormDefinition& definition, TPatient& patient, TFormDataExchange& formItem)
      : FDefinition(definition), FPatient(patient), FFormItem(formItem) {}

  void ProcessValuePairs(const TRawValuePairs& formData, std::vector<std::string>& messages);
  void ProcessValuePair(const std::string& name, const std::string& value,
                        std::vector<std::string>& messages);

  const TFormDefinition& FDefinition;
  TPatient& FPatient;
  TFormDataExchange& FFormItem;
  bool FPatientDataUpdated = false;
};

// The message texts of form data processing, as the tablet shows them.
namespace formmessages {
std::string NoFormDefinition(std::string_view formId);
std::string NotInFormDefinition(std::string_view name);
std::string NotInPatientDetails(std::string_view name);
} // namespace formmessages

} // namespace scrivana
