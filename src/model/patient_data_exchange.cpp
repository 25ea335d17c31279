/*
 * Publishes one patient of the GetData answer as the runtime class name, the required PatientData
 * object and the Forms collection; Assign deep-copies another answer and FeedFrom copies a live
 * patient's details and forms.
 */
#include "model/patient_data_exchange.h"

#include "platform/json/object_json.h"

namespace scrivana {

const json::TClassInfo& TPatientDataExchange::StaticClassInfo() {
  using T = TPatientDataExchange;
  static const json::TClassInfo info =
      json::ClassOf<T>("TPatientDataExchange", nullptr,
                       {json::Computed<T>("className", json::TPropKind::Text,
                                          [](const T& o) { return json::TJson(o.ClassName()); }),
                        json::ObjectField("PatientData", &T::PatientData, /*optional=*/false),
                        json::CollectionField("Forms", &T::Forms)});
  return info;
}

void TPatientDataExchange::Assign(const json::TPersistent& source) {
  const auto* item = dynamic_cast<const TPatientDataExchange*>(&source);
  if (!item)
    AssignError(&source);
  if (item == this)
    return;
  // Clone gives an object of the source details' own class, so derived fields survive the copy.
  PatientData = item->PatientData->Clone();
  Forms.Assign(item->Forms);
}

void TPatientDataExchange::FeedFrom(const TPatient& PatientSource) {
  if (const TPatientDetails* details = PatientSource.Details()) {
    // Class infos are compared by address: the same class takes the values in place, and any other
    // class is replaced by a clone, since Assign across classes copies only the shared levels.
    if (&PatientData->ClassInfo() != &details->ClassInfo())
      PatientData = details->Clone();
    else
      PatientData->Assign(*details);
  }
  Forms.Assign(PatientSource.Forms);
}

} // namespace scrivana
