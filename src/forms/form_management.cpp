/*
 * Turns a tablet's post of form values into updates of a form item and a patient. ProcessPutData
 * wraps the caller's definition, patient and item in a short-lived TFormManagement, which walks
 * the pairs in posted order, looks each name up in the definition, and then stores, alerts on or
 * binds the value. Each rejected pair becomes one of the message texts built here. The instance
 * only tracks whether a patient property was written, which ProcessPutData reports back.
 */
#include "forms/form_management.h"

#include "forms/xml_vocabulary.h"
#include "platform/text/ascii_text.h"

namespace scrivana {

namespace formmessages {

std::string NoFormDefinition(std::string_view formId) {
  return "Unable to find a form definition for " + std::string(formId);
}

std::string NotInFormDefinition(std::string_view name) {
  return std::string(name) + " not found in form definition.";
}

std::string NotInPatientDetails(std::string_view name) {
  return std::string(name) + " not found in patient details.";
}

} // namespace formmessages

std::vector<std::string> TFormManagement::ProcessPutData(const TFormDefinition* Definition,
                                                         TPatient& Patient, std::string_view FormId,
                                                         const TRawValuePairs& FormData,
                                                         TFormDataExchange& FormItem,
                                                         bool& PatientInfoChanged) {
  // Cleared first so that the early return without a definition reports no patient change.
  PatientInfoChanged = false;
  std::vector<std::string> messages;
  if (!Definition) {
    messages.push_back(formmessages::NoFormDefinition(FormId));
    return messages;
  }
  TFormManagement management(*Definition, Patient, FormItem);
  management.ProcessValuePairs(FormData, messages);
  PatientInfoChanged = management.PatientDataUpdated();
  return messages;
}

void TFormManagement::ProcessValuePairs(const TRawValuePairs& formData,
                                        std::vector<std::string>& messages) {
  for (const auto& [name, value] : formData.Pairs())
    ProcessValuePair(name, value, messages);
}

void TFormManagement::ProcessValuePair(const std::string& name, const std::string& value,
                                       std::vector<std::string>& messages) {
  const std::optional<TFormField> field = FDefinition.FindField(name);
  if (!field) {
    messages.push_back(formmessages::NotInFormDefinition(name));
    return;
  }
  // The stored value is normalized by the definition's type, while the alert test below reads the
  // raw posted value. Both rest on SaysNo, so they agree, except that "" is stored as "" yet
  // counts as false.
  FFormItem.Data.AddValuePair(name, NormalizeFieldValue(value, field->Type()));
  if (field->TriggerAlert() && IsTruthyValue(value) == "true")
    FFormItem.TriggerAlerts.AddValuePair(name, "true");
  if (field->IsPatientField()) {
    // The posted name, not the definition's, names the property: they differ at most in letter
    // case, which property names ignore.
    const std::string_view property =
        std::string_view(name).substr(std::char_traits<char>::length(formdef::PatientFieldPrefix));
    // The cut above cannot run past the end: FindField matched the definition's "Patient." name
    // ignoring case, so the posted name is at least as long as the prefix. For example,
    // "patient.firstName" gives "firstName". A false result means the details have no such
    // property; the pair stays in the form item all the same.
    if (FPatient.TrySetFieldValue(property, value))
      FPatientDataUpdated = true;
    else
      messages.push_back(formmessages::NotInPatientDetails(name));
  }
}

namespace {

// The answers that say no; every other answer but "" says yes.
bool SaysNo(std::string_view value) {
  for (std::string_view no : {"0", "false", "no", "n", "off"})
    if (text::EqualsIgnoreCase(value, no))
      return true;
  return false;
}

} // namespace

std::string TFormManagement::NormalizeFieldValue(std::string_view value,
                                                 std::string_view fieldType) {
  if (!text::EqualsIgnoreCase(fieldType, formdef::TypeBoolean))
    return std::string(value);
  if (value.empty())
    return {};
  // For example, "Off" gives "false" and "2" gives "true".
  return SaysNo(value) ? "false" : "true";
}

std::string_view TFormManagement::IsTruthyValue(std::string_view value) {
  return value.empty() || SaysNo(value) ? "false" : "true";
}

} // namespace scrivana
