/*
 * Describes the patient details class tree: each class info publishes one level's JSON members
 * over its parent's, and each level's Assign, BuildDataSet, FeedDataSet and FillWithFakeData
 * handle that level's fields and then defer to the parent. Assign copies a level only when the
 * source has it, so values move between any two details classes through their shared levels.
 * BuildDataSet must run before FeedDataSet, because feeding writes into the columns that building
 * adds, under the same names. A process-wide registry maps class names to class infos so that
 * details can be made from a name read out of JSON.
 */
#include "model/patient_details.h"

#include "model/client_data_set_helper.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace scrivana {

using dataset::TFieldType;
using json::Field;
using json::TClassInfo;
using json::TPropKind;

namespace {

// Separator given to the array helper when an address's lines are fed into a single text column.
constexpr std::string_view CrLf = "\r\n";

// A computed "className" member holding the object's ClassName(). It is published from
// TExactPatientDetailsBase down, and TPatientDetails itself has no such member.
template <class T> json::TPropPtr ClassNameProp() {
  return json::Computed<T>("className", TPropKind::Text,
                           [](const T& o) { return json::TJson(o.ClassName()); });
}

// String column of the given size with a display label; used for every plain text column below.
void AddText(dataset::TDataSet& cds, std::string_view name, int size, std::string_view display) {
  TClientDataSetHelper::AddFieldDef(cds, name, TFieldType::String, size, display);
}

} // namespace

// TPatientDetails

const TClassInfo& TPatientDetails::StaticClassInfo() {
  // Root level with no parent class info. Id is published here but never becomes a dataset column.
  static const TClassInfo info = json::ClassOf<TPatientDetails>(
      "TPatientDetails", nullptr,
      {Field("lastName", &TPatientDetails::lastName),
       Field("firstName", &TPatientDetails::firstName), Field("dob", &TPatientDetails::dob),
       Field("Id", &TPatientDetails::Id)});
  return info;
}

void TPatientDetails::Assign(const json::TPersistent& source) {
  const auto* details = dynamic_cast<const TPatientDetails*>(&source);
  // A source that is not patient details goes to AssignError; derived levels reach this check
  // last, after copying nothing of their own.
  if (!details)
    AssignError(&source);
  lastName = details->lastName;
  firstName = details->firstName;
  dob = details->dob;
  Id = details->Id;
}

// Columns are added in call order, so a derived dataset lists lastName, firstName and dob first.
void TPatientDetails::BuildDataSet(dataset::TDataSet& Cds) const {
  AddText(Cds, "lastName", 255, "Last name");
  AddText(Cds, "firstName", 255, "First name");
  TClientDataSetHelper::AddFieldDef(Cds, "dob", TFieldType::Date, 0, "Date of birth");
}

void TPatientDetails::FeedDataSet(dataset::TDataSet& Cds) const {
  TClientDataSetHelper::FeedField(Cds, "lastName", lastName);
  TClientDataSetHelper::FeedField(Cds, "firstName", firstName);
  // dob goes to FeedField as a date value; the NZ expiry date is fed as ISO text instead.
  TClientDataSetHelper::FeedField(Cds, "dob", dob);
}

void TPatientDetails::FillWithFakeData() {
  lastName = "Whitfield";
  firstName = "Thomas";
  dob = json::TDateTime::FromDate(1977, 7, 24);
  Id = "33";
}

std::unique_ptr<TPatientDetails> TPatientDetails::Clone() const {
  std::unique_ptr<json::TPersistent> object = ClassInfo().Create();
  // The cast holds because Create was called on this object's own class info, which is a details
  // class.
  std::unique_ptr<TPatientDetails> copy(static_cast<TPatientDetails*>(object.release()));
  // Source and copy share a class, so every level's Assign copies its own fields.
  copy->Assign(*this);
  return copy;
}

// TExactPatientDetailsBase

const TClassInfo& TExactPatientDetailsBase::StaticClassInfo() {
  using T = TExactPatientDetailsBase;
  // The published methods let a field name such as "homeAddress.3" resize an array by name. The
  // JSON names "workaddress" and "workpostCode" differ in letter case from the columns
  // "workAddress" and "workPostCode".
  static const TClassInfo info =
      json::ClassOf<T>("TExactPatientDetailsBase", &TPatientDetails::StaticClassInfo(),
                       {ClassNameProp<T>(), Field("Title", &T::Title), Field("gender", &T::gender),
                        Field("occupation", &T::occupation), Field("homeAddress", &T::homeAddress),
                        Field("homePostCode", &T::homePostCode), Field("homePhone", &T::homePhone),
                        Field("workaddress", &T::workaddress),
                        Field("workpostCode", &T::workpostCode), Field("workPhone", &T::workPhone),
                        Field("email", &T::email), Field("mobilePhone", &T::mobilePhone)},
                       {json::Method("HomeAddressSetSize", &T::HomeAddressSetSize),
                        json::Method("WorkAddressSetSize", &T::WorkAddressSetSize)});
  return info;
}

void TExactPatientDetailsBase::Assign(const json::TPersistent& source) {
  // A plain TPatientDetails source fails this cast and leaves these fields as they were; only the
  // four root fields are then copied.
  if (const auto* base = dynamic_cast<const TExactPatientDetailsBase*>(&source)) {
    Title = base->Title;
    gender = base->gender;
    occupation = base->occupation;
    homeAddress = base->homeAddress;
    homePostCode = base->homePostCode;
    homePhone = base->homePhone;
    workaddress = base->workaddress;
    workpostCode = base->workpostCode;
    workPhone = base->workPhone;
    email = base->email;
    mobilePhone = base->mobilePhone;
  }
  // Runs after this level's copy and checks the source type, so a source that is not details has
  // copied nothing.
  TPatientDetails::Assign(source);
}

void TExactPatientDetailsBase::BuildDataSet(dataset::TDataSet& Cds) const {
  TPatientDetails::BuildDataSet(Cds);
  // Column names here do not all match the JSON names ("title" against "Title"), and FeedDataSet
  // has to use these same column names.
  AddText(Cds, "title", 10, "Title");
  // A ShortInt column; FeedDataSet gives it decimal text, e.g. gender 0 becomes "0".
  TClientDataSetHelper::AddFieldDef(Cds, "gender", TFieldType::ShortInt, 0, "Gender");
  AddText(Cds, "occupation", 50, "Occupation");
  AddText(Cds, "homeAddress", 255, "Home address");
  AddText(Cds, "homePostCode", 10, "Home post code");
  AddText(Cds, "homePhone", 20, "Home phone");
  AddText(Cds, "workAddress", 255, "Work addres");
  AddText(Cds, "workPostCode", 10, "Work post cod");
  AddText(Cds, "workPhone", 20, "Work phone");
  AddText(Cds, "email", 100, "Email");
  AddText(Cds, "mobilePhone", 20, "Mobile phone");
}

void TExactPatientDetailsBase::FeedDataSet(dataset::TDataSet& Cds) const {
  TPatientDetails::FeedDataSet(Cds);
  TClientDataSetHelper::FeedField(Cds, "title", Title);
  TClientDataSetHelper::FeedField(Cds, "gender", std::to_string(gender));
  TClientDataSetHelper::FeedField(Cds, "occupation", occupation);
  // Each address array becomes a single text value separated by CRLF, to fit one 255-character
  // column.
  TClientDataSetHelper::FeedField(Cds, "homeAddress",
                                  TStringDynArrayHelper::ToString(homeAddress, CrLf));
  TClientDataSetHelper::FeedField(Cds, "homePostCode", homePostCode);
  TClientDataSetHelper::FeedField(Cds, "homePhone", homePhone);
  TClientDataSetHelper::FeedField(Cds, "workAddress",
                                  TStringDynArrayHelper::ToString(workaddress, CrLf));
  TClientDataSetHelper::FeedField(Cds, "workPostCode", workpostCode);
  TClientDataSetHelper::FeedField(Cds, "workPhone", workPhone);
  TClientDataSetHelper::FeedField(Cds, "email", email);
  TClientDataSetHelper::FeedField(Cds, "mobilePhone", mobilePhone);
}

// Four-line addresses, so both address columns carry several lines.
void TExactPatientDetailsBase::FillWithFakeData() {
  TPatientDetails::FillWithFakeData();
  Title = "Mr.";
  gender = 0;
  occupation = "IT";
  homeAddress = {"14 Larkspur Road", "Headingley", "Leeds", "UK"};
  homePostCode = "LS6 3HT";
  homePhone = "0113 496 0321";
  workaddress = {"Unit 5, Riverside Court", "Holbeck", "Leeds", "UK"};
  workpostCode = "LS11 5QN";
  workPhone = "+44 113 496 0782";
  email = "thomas.whitfield@example.co.uk";
  mobilePhone = "07700 900123";
}

void TExactPatientDetailsBase::HomeAddressSetSize(std::int32_t newSize) {
  // Any length change goes through the array helper with the size as given.
  TStringDynArrayHelper::SetLength(homeAddress, newSize);
}

void TExactPatientDetailsBase::WorkAddressSetSize(std::int32_t newSize) {
  TStringDynArrayHelper::SetLength(workaddress, newSize);
}

// TExactPatientDetailsUK and TExactPatientDetails

const TClassInfo& TExactPatientDetailsUK::StaticClassInfo() {
  using T = TExactPatientDetailsUK;
  // UK adds NhsNumber after the base members.
  static const TClassInfo info =
      json::ClassOf<T>("TExactPatientDetailsUK", &TExactPatientDetailsBase::StaticClassInfo(),
                       {Field("NhsNumber", &T::NhsNumber)});
  return info;
}

void TExactPatientDetailsUK::Assign(const json::TPersistent& source) {
  // Copied only from a UK source, which includes TExactPatientDetails; other sources leave it
  // unchanged.
  if (const auto* uk = dynamic_cast<const TExactPatientDetailsUK*>(&source))
    NhsNumber = uk->NhsNumber;
  TExactPatientDetailsBase::Assign(source);
}

void TExactPatientDetailsUK::BuildDataSet(dataset::TDataSet& Cds) const {
  TExactPatientDetailsBase::BuildDataSet(Cds);
  AddText(Cds, "NhsNumber", 10, "NHS number");
}

void TExactPatientDetailsUK::FeedDataSet(dataset::TDataSet& Cds) const {
  TExactPatientDetailsBase::FeedDataSet(Cds);
  TClientDataSetHelper::FeedField(Cds, "NhsNumber", NhsNumber);
}

void TExactPatientDetailsUK::FillWithFakeData() {
  TExactPatientDetailsBase::FillWithFakeData();
  NhsNumber = "943476591";
}

const TClassInfo& TExactPatientDetails::StaticClassInfo() {
  // No fields and no overrides, so it stores, copies and fills exactly like the UK class, yet
  // keeps its own class info, so Clone and the registry keep it a separate class.
  static const TClassInfo info = json::ClassOf<TExactPatientDetails>(
      "TExactPatientDetails", &TExactPatientDetailsUK::StaticClassInfo(), {});
  return info;
}

// TExactPatientDetailsNZ

const TClassInfo& TExactPatientDetailsNZ::StaticClassInfo() {
  using T = TExactPatientDetailsNZ;
  // NZ members are published in this order; the columns below add the expiry date before the card
  // number.
  static const TClassInfo info = json::ClassOf<T>(
      "TExactPatientDetailsNZ", &TExactPatientDetailsBase::StaticClassInfo(),
      {Field("NhiNumber", &T::NhiNumber),
       Field("CommunityServicesCardNumber", &T::CommunityServicesCardNumber),
       Field("CommunityServicesCardExpiryDate", &T::CommunityServicesCardExpiryDate)});
  return info;
}

void TExactPatientDetailsNZ::Assign(const json::TPersistent& source) {
  // Only an NZ source supplies these three; any other source leaves them unchanged.
  if (const auto* nz = dynamic_cast<const TExactPatientDetailsNZ*>(&source)) {
    NhiNumber = nz->NhiNumber;
    CommunityServicesCardNumber = nz->CommunityServicesCardNumber;
    CommunityServicesCardExpiryDate = nz->CommunityServicesCardExpiryDate;
  }
  TExactPatientDetailsBase::Assign(source);
}

void TExactPatientDetailsNZ::BuildDataSet(dataset::TDataSet& Cds) const {
  TExactPatientDetailsBase::BuildDataSet(Cds);
  AddText(Cds, "NhiNumber", 20, "NHI Number");
  // A Date column that is fed ISO date-time text in FeedDataSet.
  TClientDataSetHelper::AddFieldDef(Cds, "CommunityServicesCardExpiryDate", TFieldType::Date, 0,
                                    "Comm. Serv. Card Exp. date");
  AddText(Cds, "CommunityServicesCardNumber", 23, "Comm. Serv. Card number");
}

void TExactPatientDetailsNZ::FeedDataSet(dataset::TDataSet& Cds) const {
  TExactPatientDetailsBase::FeedDataSet(Cds);
  TClientDataSetHelper::FeedField(Cds, "NhiNumber", NhiNumber);
  // Fed as date-time text, which a date column reads and cuts to the day.
  TClientDataSetHelper::FeedField(Cds, "CommunityServicesCardExpiryDate",
                                  CommunityServicesCardExpiryDate.ToIso());
  TClientDataSetHelper::FeedField(Cds, "CommunityServicesCardNumber", CommunityServicesCardNumber);
}

void TExactPatientDetailsNZ::FillWithFakeData() {
  TExactPatientDetailsBase::FillWithFakeData();
  NhiNumber = "NHI Number";
  CommunityServicesCardNumber = "CommunityServicesCardN";
  // Now(), so the fake expiry changes on every call.
  CommunityServicesCardExpiryDate = json::TDateTime::Now();
}

// TExactPatientDetailsAus

const TClassInfo& TExactPatientDetailsAus::StaticClassInfo() {
  using T = TExactPatientDetailsAus;
  // Australia adds one member over the base.
  static const TClassInfo info =
      json::ClassOf<T>("TExactPatientDetailsAus", &TExactPatientDetailsBase::StaticClassInfo(),
                       {Field("HealthcareId", &T::HealthcareId)});
  return info;
}

void TExactPatientDetailsAus::Assign(const json::TPersistent& source) {
  // Copied only from an Australian source.
  if (const auto* aus = dynamic_cast<const TExactPatientDetailsAus*>(&source))
    HealthcareId = aus->HealthcareId;
  TExactPatientDetailsBase::Assign(source);
}

void TExactPatientDetailsAus::BuildDataSet(dataset::TDataSet& Cds) const {
  TExactPatientDetailsBase::BuildDataSet(Cds);
  AddText(Cds, "HealthcareId", 14, "Healthcare Id");
}

void TExactPatientDetailsAus::FeedDataSet(dataset::TDataSet& Cds) const {
  TExactPatientDetailsBase::FeedDataSet(Cds);
  TClientDataSetHelper::FeedField(Cds, "HealthcareId", HealthcareId);
}

void TExactPatientDetailsAus::FillWithFakeData() {
  TExactPatientDetailsBase::FillWithFakeData();
  HealthcareId = "HealthcareId";
}

// TExactPatientDetailsEire

const TClassInfo& TExactPatientDetailsEire::StaticClassInfo() {
  using T = TExactPatientDetailsEire;
  // Ireland adds one member over the base.
  static const TClassInfo info =
      json::ClassOf<T>("TExactPatientDetailsEire", &TExactPatientDetailsBase::StaticClassInfo(),
                       {Field("PpsNumber", &T::PpsNumber)});
  return info;
}

void TExactPatientDetailsEire::Assign(const json::TPersistent& source) {
  // Copied only from an Irish source.
  if (const auto* eire = dynamic_cast<const TExactPatientDetailsEire*>(&source))
    PpsNumber = eire->PpsNumber;
  TExactPatientDetailsBase::Assign(source);
}

void TExactPatientDetailsEire::BuildDataSet(dataset::TDataSet& Cds) const {
  TExactPatientDetailsBase::BuildDataSet(Cds);
  // A 9-character text column.
  AddText(Cds, "PpsNumber", 9, "PPS Number");
}

void TExactPatientDetailsEire::FeedDataSet(dataset::TDataSet& Cds) const {
  TExactPatientDetailsBase::FeedDataSet(Cds);
  TClientDataSetHelper::FeedField(Cds, "PpsNumber", PpsNumber);
}

void TExactPatientDetailsEire::FillWithFakeData() {
  TExactPatientDetailsBase::FillWithFakeData();
  PpsNumber = "PpsNumber";
}

// TExactPatientDetailsNL

const TClassInfo& TExactPatientDetailsNL::StaticClassInfo() {
  using T = TExactPatientDetailsNL;
  // NL adds four members; Country and WorkCountry are integers.
  static const TClassInfo info =
      json::ClassOf<T>("TExactPatientDetailsNL", &TExactPatientDetailsBase::StaticClassInfo(),
                       {Field("BsnNumber", &T::BsnNumber), Field("IBAN", &T::IBAN),
                        Field("Country", &T::Country), Field("WorkCountry", &T::WorkCountry)});
  return info;
}

void TExactPatientDetailsNL::Assign(const json::TPersistent& source) {
  // Only an NL source supplies these four.
  if (const auto* nl = dynamic_cast<const TExactPatientDetailsNL*>(&source)) {
    BsnNumber = nl->BsnNumber;
    IBAN = nl->IBAN;
    Country = nl->Country;
    WorkCountry = nl->WorkCountry;
  }
  TExactPatientDetailsBase::Assign(source);
}

void TExactPatientDetailsNL::BuildDataSet(dataset::TDataSet& Cds) const {
  TExactPatientDetailsBase::BuildDataSet(Cds);
  AddText(Cds, "BsnNumber", 9, "BSN Number");
  AddText(Cds, "IBAN", 18, "IBAN");
  // Both country columns are ShortInt and are fed decimal text in FeedDataSet.
  TClientDataSetHelper::AddFieldDef(Cds, "Country", TFieldType::ShortInt, 0, "Country");
  TClientDataSetHelper::AddFieldDef(Cds, "WorkCountry", TFieldType::ShortInt, 0, "WorkCountry");
}

void TExactPatientDetailsNL::FeedDataSet(dataset::TDataSet& Cds) const {
  TExactPatientDetailsBase::FeedDataSet(Cds);
  TClientDataSetHelper::FeedField(Cds, "BsnNumber", BsnNumber);
  TClientDataSetHelper::FeedField(Cds, "IBAN", IBAN);
  // std::to_string gives decimal text, e.g. Country 0 becomes "0".
  TClientDataSetHelper::FeedField(Cds, "Country", std::to_string(Country));
  TClientDataSetHelper::FeedField(Cds, "WorkCountry", std::to_string(WorkCountry));
}

void TExactPatientDetailsNL::FillWithFakeData() {
  TExactPatientDetailsBase::FillWithFakeData();
  BsnNumber = "BsnNumber";
  IBAN = "IBAN";
  // WorkCountry is set before Country here; order does not matter, as neither depends on the
  // other.
  WorkCountry = 0;
  Country = 0;
}

// TPatientDetailsClasses

namespace {

// Readers (CreateNew, RegClassesNames) take Lock shared and RegisterClass takes it exclusive.
// std::less<> lets find take a string_view without building a string.
struct TDetailsRegistry {
  std::shared_mutex Lock;
  std::map<std::string, const TClassInfo*, std::less<>> Classes;

  // Registers each class under its own class info name; RegisterClass may later replace any of
  // these entries.
  TDetailsRegistry() {
    for (const TClassInfo* info :
         {&TPatientDetails::StaticClassInfo(), &TExactPatientDetailsBase::StaticClassInfo(),
          &TExactPatientDetails::StaticClassInfo(), &TExactPatientDetailsUK::StaticClassInfo(),
          &TExactPatientDetailsNZ::StaticClassInfo(), &TExactPatientDetailsAus::StaticClassInfo(),
          &TExactPatientDetailsEire::StaticClassInfo(), &TExactPatientDetailsNL::StaticClassInfo()})
      Classes[info->Name()] = info;
  }
};

TDetailsRegistry& DetailsRegistry() {
  // A function-local static, so the language makes its first-use construction, with the eight
  // registrations, happen once even under concurrent calls.
  static TDetailsRegistry registry;
  return registry;
}

} // namespace

void TPatientDetailsClasses::RegisterClass(std::string_view AClassName,
                                           const json::TClassInfo& AClassType) {
  // Checked before the lock is taken, so a wrong class throws without touching the map.
  if (!AClassType.InheritsFrom(TPatientDetails::StaticClassInfo()))
    throw std::invalid_argument(AClassType.Name() + " is not a patient details class");
  auto& registry = DetailsRegistry();
  std::unique_lock lock(registry.Lock);
  // operator[] adds a new name or overwrites the class of an existing one.
  registry.Classes[std::string(AClassName)] = &AClassType;
}

std::unique_ptr<TPatientDetails> TPatientDetailsClasses::CreateNew(std::string_view AClassName) {
  auto& registry = DetailsRegistry();
  const TClassInfo* info = nullptr;
  {
    // The shared lock covers only the lookup; the object is created after it is released.
    std::shared_lock lock(registry.Lock);
    auto found = registry.Classes.find(AClassName);
    if (found == registry.Classes.end())
      return nullptr;
    info = found->second;
  }
  std::unique_ptr<json::TPersistent> object = info->Create();
  // The cast holds because every registered class inherits from TPatientDetails: the constructor's
  // eight do, and RegisterClass refuses any other.
  return std::unique_ptr<TPatientDetails>(static_cast<TPatientDetails*>(object.release()));
}

std::vector<std::string> TPatientDetailsClasses::RegClassesNames() {
  auto& registry = DetailsRegistry();
  // Names are copied under the shared lock, so a concurrent RegisterClass cannot change the map
  // mid-copy.
  std::shared_lock lock(registry.Lock);
  std::vector<std::string> names;
  for (const auto& entry : registry.Classes)
    names.push_back(entry.first);
  return names;
}

} // namespace scrivana
