#pragma once

#include "model/string_array_helpers.h"
#include "platform/dataset/data_set.h"
#include "platform/json/published.h"

#include <string>

namespace scrivana {

// The clinic's details, a session's SiteDetails.
class TDentalServiceProviderDetails : public json::TPersistent {
public:
  std::string Provider;
  std::string PracticeName;
  TStringDynArray PracticeAddress;
  std::string NHSLocation;
  json::TDateTime Date;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // Copies from another TDentalServiceProviderDetails; any other source throws
  // json::EConvertError.
  void Assign(const json::TPersistent& source) override;
  void BuildDataSet(dataset::TDataSet& Cds) const;
  void FeedDataSet(dataset::TDataSet& Cds) const;

  // Published: grows the address to at least newSize lines.
  void PracticeAddressSetSize(std::int32_t newSize);
};

} // namespace scrivana
