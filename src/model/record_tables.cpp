/*
 * Defines the store's two tables and the REST access rules for devices and content sessions. Each
 * posted body is normalized by reading it into its model class and writing it back, so only
 * published members survive. A keep-own step then restores the members only the service writes
 * from the stored record, and a presenter shapes each answer. A device secret arrives as plain
 * text and is turned into a digest while normalizing, and only the digest is stored and indexed.
 */
#include "model/record_tables.h"

#include "model/model_registration.h"
#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/access/secret_hash.h"
#include "platform/json/object_json.h"

#include <optional>

namespace scrivana {

namespace {

constexpr const char* PairingPassMember = "pairingPass";
constexpr const char* SecretHashMember = "deviceSecretHash";
constexpr const char* SecretMember = "deviceSecret";

// Rejects anything but an object before reading, then converts the body to json::TJson by
// serializing it and parsing it again.
json::TJson ToOrdered(const nlohmann::json& body) {
  if (!body.is_object())
    throw rest::EArgumentError(std::string("a record is a JSON object, got ") + body.type_name());
  return json::TJson::parse(body.dump());
}

json::TJson NormalizeDevice(const nlohmann::json& body) {
  TSQLDevice device;
  try {
    json::ReadObject(ToOrdered(body), device);
  } catch (const json::EJsonReadError& e) {
    throw rest::EArgumentError(e.what());
  }
  // Clearing first means a deviceSecretHash member in the body is never stored, and only a
  // deviceSecret can produce one. For example, a 21-character secret is refused and a 22-character
  // secret is digested.
  device.deviceSecretHash.clear();
  if (const auto secret = body.find(SecretMember); secret != body.end()) {
    if (!secret->is_string() ||
        secret->get_ref<const std::string&>().size() < MinDeviceSecretLength)
      throw rest::EArgumentError("member \"deviceSecret\": a text of at least " +
                                 std::to_string(MinDeviceSecretLength) + " characters");
    device.deviceSecretHash = access::SecretDigest(secret->get_ref<const std::string&>());
  }
  return device.ToRecord();
}

void KeepOwnDeviceMembers(bool requireSecret, const json::TJson* stored, json::TJson& record) {
  // No stored record means this is a new registration.
  if (!stored) {
    if (requireSecret && record.value(SecretHashMember, std::string()).empty())
      throw rest::EArgumentError("a device registers with a \"deviceSecret\" of at least " +
                                 std::to_string(MinDeviceSecretLength) + " characters");
    record["paired"] = false;
    return;
  }
  // For an existing record the stored values replace whatever the body gave. A deviceSecret sent
  // with an update is digested during normalizing, but the digest is discarded here.
  for (const char* member : {"paired", SecretHashMember}) {
    if (const auto kept = stored->find(member); kept != stored->end())
      record[member] = *kept;
    else
      record.erase(member);
  }
  // A record written before these members existed keeps their defaults.
  if (!record.contains("paired"))
    record["paired"] = false;
  if (!record.contains(SecretHashMember))
    record[SecretHashMember] = "";
}

json::TJson PresentDevice(const json::TJson& stored) {
  json::TJson answer;
  try {
    // Reading the record and writing it back through TSQLDevice adds the computed "available"
    // member.
    answer = json::WriteObject(TSQLDevice::FromRecord(0, stored));
  } catch (const json::EJsonReadError&) {
    // A record that no longer reads is shown as stored, the secret still removed.
    answer = stored;
  }
  answer.erase(PairingPassMember);
  answer.erase(SecretHashMember);
  return answer;
}

json::TJson NormalizeSession(const nlohmann::json& body) {
  // Registered before reading, so that patient details can resolve to their registered classes.
  RegisterModelClasses();
  const json::TJson ordered = ToOrdered(body);
  TSQLContentSession session;
  try {
    json::ReadObject(ordered, session);
  } catch (const json::EJsonReadError& e) {
    throw rest::EArgumentError(e.what());
  }
  // A patient whose DetailsStr is non-empty but produced no details object is refused rather than
  // stored without details.
  for (std::size_t i = 0; i < session.Patients.Count(); ++i)
    if (!session.Patients[i].Details() && !session.Patients[i].DetailsStr().empty())
      throw rest::EArgumentError("member \"DetailsStr\" of patient " + std::to_string(i) +
                                 ": the first member names no registered details class");
  return session.ToRecord();
}

// The signed PDFs a session's form items name are files the service wrote: a body never names
// them.
void KeepOwnSessionMembers(const json::TJson* stored, json::TJson& record) {
  RegisterModelClasses();
  TSQLContentSession session = TSQLContentSession::FromRecord(0, record);
  std::optional<TSQLContentSession> before;
  if (stored) {
    try {
      before = TSQLContentSession::FromRecord(0, *stored);
    } catch (const json::EJsonReadError&) {
      // A stored record that no longer reads has no signed PDF to keep.
    }
  }
  for (std::size_t i = 0; i < session.Patients.Count(); ++i) {
    TPatient& patient = session.Patients[i];
    // Forms are matched by patient index. A patient at an index the stored session lacks, or any
    // patient when the stored record did not read, gets no kept PDF.
    TPatient* old = before && i < before->Patients.Count() ? &before->Patients[i] : nullptr;
    for (std::size_t f = 0; f < patient.Forms.Count(); ++f) {
      TFormDataExchange& item = patient.Forms[f];
      const TFormDataExchange* kept = old ? old->GetForm(item.Name, false) : nullptr;
      // Any SignedPDF the body carried is dropped here.
      item.SignedPDF = kept ? kept->SignedPDF : std::string();
    }
  }
  record = session.ToRecord();
}

} // namespace

std::vector<store::TTableDef> StoreTables() {
  return {{std::string(TSQLDevice::TableName), {"GUID", SecretHashMember}},
          {std::string(TSQLContentSession::TableName), {"SID"}}};
}

std::vector<rest::TTableAccess> RecordTables(TRecordTableOptions options) {
  rest::TTableAccess device{"device", std::string(TSQLDevice::TableName), NormalizeDevice,
                            PresentDevice};
  // The option is captured by value, so each table list keeps the setting it was built with.
  device.KeepOwnMembers = [require = options.RequireDeviceSecret](const json::TJson* stored,
                                                                  json::TJson& record) {
    KeepOwnDeviceMembers(require, stored, record);
  };
  // A GUID is registered only once, but this is enforced only when secrets are required.
  if (options.RequireDeviceSecret)
    device.UniqueMember = "GUID";
  rest::TTableAccess session{"contentsession", std::string(TSQLContentSession::TableName),
                             NormalizeSession, [](const json::TJson& stored) { return stored; }};
  session.KeepOwnMembers = KeepOwnSessionMembers;
  std::vector<rest::TTableAccess> tables;
  tables.push_back(std::move(device));
  tables.push_back(std::move(session));
  return tables;
}

} // namespace scrivana
