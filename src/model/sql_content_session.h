#pragma once

#include "model/dental_service_provider_details.h"
#include "model/patient.h"
#include "platform/json/collection.h"
#include "platform/json/published.h"
#include "platform/store/object_store.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana {

// A session opened by a practice-management client (store table "ContentSession").
class TSQLContentSession : public json::TPersistent {
public:
  static constexpr std::string_view TableName = "ContentSession";

  store::TStoreId ID = 0;  // the store ID; not a published member
  std::uint32_t SID = 0;   // the number clients use
  std::int64_t Device = 0; // store ID of the bound device; 0 when none
  std::unique_ptr<TDentalServiceProviderDetails> SiteDetails =
      std::make_unique<TDentalServiceProviderDetails>();
  json::TCollection<TPatient> Patients;
  std::vector<std::string> FormDefs;

  TSQLContentSession() = default;
  TSQLContentSession(TSQLContentSession&&) noexcept = default;
  TSQLContentSession& operator=(TSQLContentSession&&) noexcept = default;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // "<firstName> <lastName>" per patient, in index order; empty text for a patient without
  // details.
  std::vector<std::string> GetPatients() const;
  // The patient at idx, or null when idx is outside 0 .. count - 1.
  TPatient* GetPatient(std::int32_t idx);
  const TPatient* GetPatient(std::int32_t idx) const;

  json::TJson ToRecord() const;
  // Throws json::EJsonReadError for stored members that do not read.
  static TSQLContentSession FromRecord(store::TStoreId id, const json::TJson& fields);
};

} // namespace scrivana
