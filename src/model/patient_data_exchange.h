#pragma once

#include "model/form_data_exchange.h"
#include "model/patient.h"
#include "model/patient_details.h"
#include "platform/json/collection.h"
#include "platform/json/published.h"

#include <memory>

namespace scrivana {

// One patient in the answer of GetData.
class TPatientDataExchange : public json::TPersistent {
public:
  std::unique_ptr<TPatientDetails> PatientData = std::make_unique<TPatientDetails>();
  TFormDataCollection Forms;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;

  // Copies the patient's details (PatientData becomes the same class first) and forms.
  // A patient without details leaves PatientData as it is.
  void FeedFrom(const TPatient& PatientSource);
};

using TPatientExcangeCollection = json::TCollection<TPatientDataExchange>;

} // namespace scrivana
