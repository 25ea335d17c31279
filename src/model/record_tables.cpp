#include "model/record_tables.h"

#include "model/model_registration.h"
#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/json/object_json.h"

namespace scrivana {

namespace {

constexpr const char* PairingPassMember = "pairingPass";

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
  return device.ToRecord();
}

json::TJson PresentDevice(const json::TJson& stored) {
  json::TJson answer;
  try {
    answer = json::WriteObject(TSQLDevice::FromRecord(0, stored));
  } catch (const json::EJsonReadError&) {
    // A record that no longer reads is shown as stored, the secret still removed.
    answer = stored;
  }
  answer.erase(PairingPassMember);
  return answer;
}

json::TJson NormalizeSession(const nlohmann::json& body) {
  RegisterModelClasses();
  const json::TJson ordered = ToOrdered(body);
  TSQLContentSession session;
  try {
    json::ReadObject(ordered, session);
  } catch (const json::EJsonReadError& e) {
    throw rest::EArgumentError(e.what());
  }
  for (std::size_t i = 0; i < session.Patients.Count(); ++i)
    if (!session.Patients[i].Details() && !session.Patients[i].DetailsStr().empty())
      throw rest::EArgumentError("member \"DetailsStr\" of patient " + std::to_string(i) +
                                 ": the first member names no registered details class");
  return session.ToRecord();
}

} // namespace

std::vector<store::TTableDef> StoreTables() {
  return {{std::string(TSQLDevice::TableName), {"GUID"}},
          {std::string(TSQLContentSession::TableName), {"SID"}}};
}

std::vector<rest::TTableAccess> RecordTables() {
  return {
      {"device", std::string(TSQLDevice::TableName), NormalizeDevice, PresentDevice},
      {"contentsession", std::string(TSQLContentSession::TableName), NormalizeSession,
       [](const json::TJson& stored) { return stored; }},
  };
}

} // namespace scrivana
