/*
 * Puts the description of each model class into the JSON class registry. std::call_once makes
 * concurrent first calls wait and later calls do nothing. If Register throws, the flag is not set,
 * so the next call tries again. Calling each StaticClassInfo also builds that class's static
 * description.
 */
#include "model/model_registration.h"

#include "model/cp_content.h"
#include "model/dental_service_provider_details.h"
#include "model/form_data_exchange.h"
#include "model/patient_details.h"
#include "model/raw_value_pairs.h"
#include "platform/json/class_registry.h"

#include <mutex>

namespace scrivana {

void RegisterModelClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each class named in the list is registered once, in the order listed.
    for (const json::TClassInfo* info :
         {&TPatientDetails::StaticClassInfo(), &TExactPatientDetailsBase::StaticClassInfo(),
          &TExactPatientDetails::StaticClassInfo(), &TExactPatientDetailsUK::StaticClassInfo(),
          &TExactPatientDetailsNZ::StaticClassInfo(), &TExactPatientDetailsAus::StaticClassInfo(),
          &TExactPatientDetailsEire::StaticClassInfo(), &TExactPatientDetailsNL::StaticClassInfo(),
          &TDentalServiceProviderDetails::StaticClassInfo(), &TCPContent::StaticClassInfo(),
          &TCPContentForm::StaticClassInfo(), &TCPContentPDFToSign::StaticClassInfo(),
          &TRawValuePairs::StaticClassInfo(), &TFormDataExchange::StaticClassInfo()})
      json::TClassRegistry::Register(*info);
  });
}

} // namespace scrivana
