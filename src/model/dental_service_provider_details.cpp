/*
 * Describes the clinic details class to the JSON layer and to a dataset. StaticClassInfo publishes
 * a className computed from ClassName, the five data members, and PracticeAddressSetSize as a
 * method. BuildDataSet declares one column per member, and FeedDataSet fills the current record
 * from them. Call BuildDataSet first, because FeedField throws the dataset's EDatabaseError for a
 * column that does not exist.
 */
#include "model/dental_service_provider_details.h"

#include "model/client_data_set_helper.h"

namespace scrivana {

const json::TClassInfo& TDentalServiceProviderDetails::StaticClassInfo() {
  using T = TDentalServiceProviderDetails;
  static const json::TClassInfo info = json::ClassOf<T>(
      "TDentalServiceProviderDetails", nullptr,
      {json::Computed<T>("className", json::TPropKind::Text,
                         [](const T& o) { return json::TJson(o.ClassName()); }),
       json::Field("Provider", &T::Provider), json::Field("PracticeName", &T::PracticeName),
       json::Field("PracticeAddress", &T::PracticeAddress),
       json::Field("NHSLocation", &T::NHSLocation), json::Field("Date", &T::Date)},
      {json::Method("PracticeAddressSetSize", &T::PracticeAddressSetSize)});
  return info;
}

void TDentalServiceProviderDetails::Assign(const json::TPersistent& source) {
  const auto* details = dynamic_cast<const TDentalServiceProviderDetails*>(&source);
  // AssignError throws, so details is never null below.
  if (!details)
    AssignError(&source);
  Provider = details->Provider;
  PracticeName = details->PracticeName;
  PracticeAddress = details->PracticeAddress;
  NHSLocation = details->NHSLocation;
  Date = details->Date;
}

void TDentalServiceProviderDetails::BuildDataSet(dataset::TDataSet& Cds) const {
  using dataset::TFieldType;
  // The display names are passed but not applied; each column keeps its field name. The sizes are
  // 50, 50, 255 and 6 characters.
  TClientDataSetHelper::AddFieldDef(Cds, "Provider", TFieldType::String, 50, "Provider");
  TClientDataSetHelper::AddFieldDef(Cds, "PracticeName", TFieldType::String, 50, "Practice name");
  TClientDataSetHelper::AddFieldDef(Cds, "PracticeAddress", TFieldType::String, 255,
                                    "Practice Address");
  TClientDataSetHelper::AddFieldDef(Cds, "NHSLocation", TFieldType::String, 6, "NHS location");
  // The column must be date-only, because FeedField with a TDateTime throws EInvalidCast for any
  // other column type, a date-time column included.
  TClientDataSetHelper::AddFieldDef(Cds, "Date", TFieldType::Date, 0, "Date");
}

void TDentalServiceProviderDetails::FeedDataSet(dataset::TDataSet& Cds) const {
  TClientDataSetHelper::FeedField(Cds, "Provider", Provider);
  TClientDataSetHelper::FeedField(Cds, "PracticeName", PracticeName);
  // The address lines are joined with CRLF into the single 255-character column: {"1 High St",
  // "Town"} becomes "1 High St\r\nTown".
  TClientDataSetHelper::FeedField(Cds, "PracticeAddress",
                                  TStringDynArrayHelper::ToString(PracticeAddress, "\r\n"));
  TClientDataSetHelper::FeedField(Cds, "NHSLocation", NHSLocation);
  // A Date of 0 leaves the column empty.
  TClientDataSetHelper::FeedField(Cds, "Date", Date);
}

void TDentalServiceProviderDetails::PracticeAddressSetSize(std::int32_t newSize) {
  // The size comes from a script or JSON caller through the published method.
  TStringDynArrayHelper::SetLength(PracticeAddress, newSize);
}

} // namespace scrivana
