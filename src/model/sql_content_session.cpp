/*
 * Describes a content session's published members for the object-JSON layer and converts sessions
 * to and from store records. A record holds every published member. The store ID lives outside the
 * record, and FromRecord sets it after reading.
 */
#include "model/sql_content_session.h"

#include "platform/json/object_json.h"

namespace scrivana {

const json::TClassInfo& TSQLContentSession::StaticClassInfo() {
  using T = TSQLContentSession;
  static const json::TClassInfo info = json::ClassOf<T>(
      "TSQLContentSession", nullptr,
      {json::Field("SID", &T::SID), json::Field("Device", &T::Device),
       json::ObjectField("SiteDetails", &T::SiteDetails, /*optional=*/false),
       json::CollectionField("Patients", &T::Patients), json::Field("FormDefs", &T::FormDefs)});
  return info;
}

std::vector<std::string> TSQLContentSession::GetPatients() const {
  std::vector<std::string> names;
  for (const TPatient& patient : Patients) {
    const TPatientDetails* details = patient.Details();
    // A patient without details still takes a slot, which keeps the names aligned with patient
    // indexes.
    names.push_back(details ? details->firstName + " " + details->lastName : std::string());
  }
  return names;
}

TPatient* TSQLContentSession::GetPatient(std::int32_t idx) {
  if (idx < 0 || std::size_t(idx) >= Patients.Count())
    return nullptr;
  return &Patients[std::size_t(idx)];
}

const TPatient* TSQLContentSession::GetPatient(std::int32_t idx) const {
  // Reuses the bounds check of the non-const overload.
  return const_cast<TSQLContentSession*>(this)->GetPatient(idx);
}

json::TJson TSQLContentSession::ToRecord() const {
  return json::WriteObject(*this);
}

TSQLContentSession TSQLContentSession::FromRecord(store::TStoreId id, const json::TJson& fields) {
  TSQLContentSession session;
  json::ReadObject(fields, session);
  session.ID = id;
  return session;
}

} // namespace scrivana
