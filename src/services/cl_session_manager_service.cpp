#include "services/cl_session_manager_service.h"

#include "forms/form_management.h"
#include "model/model_errors.h"
#include "platform/json/ascii_text.h"
#include "platform/json/object_json.h"
#include "services/service_arguments.h"
#include "sessions/session_errors.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace scrivana {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view FormEntryPrefix = "form:";

bool IsEntryOfForm(std::string_view entry, std::string_view formId) {
  const std::string_view name = ContentEntryName(entry);
  return name.size() == FormEntryPrefix.size() + formId.size() &&
         json::EqualsIgnoreCase(name.substr(0, FormEntryPrefix.size()), FormEntryPrefix) &&
         json::EqualsIgnoreCase(name.substr(FormEntryPrefix.size()), formId);
}

// The form descriptor stored as the value of a Contents entry; null for any other value.
std::unique_ptr<TCPContentForm> ContentFormOf(std::string_view entry) {
  try {
    std::unique_ptr<json::TPersistent> object =
        json::ReadNewObject(json::ParseText(ContentEntryValue(entry)));
    if (auto* form = dynamic_cast<TCPContentForm*>(object.get())) {
      object.release();
      return std::unique_ptr<TCPContentForm>(form);
    }
  } catch (const json::EJsonReadError&) {
  }
  return nullptr;
}

} // namespace

std::uint32_t TCLSessionManagerService::create(
    const TDentalServiceProviderDetails& SiteDetails,
    const std::vector<std::unique_ptr<TPatientDetails>>& PatienstDetails) {
  TSQLContentSession session = SessionMngr().NewSession();
  if (session.ID <= 0)
    throw EPlainError("The session could not be stored");
  auto lock = SessionMngr().LockSession(session.ID);
  session.SiteDetails->Assign(SiteDetails);
  for (std::size_t i = 0; i < PatienstDetails.size(); ++i) {
    TPatient& patient = session.Patients.Add();
    patient.Session = session.ID;
    patient.SetDetails(*PatienstDetails[i]);
    patient.Contents.clear();
    patient.Order = static_cast<std::uint32_t>(i);
  }
  // One write for site and patients: the record is new and nobody knows its SID yet.
  if (!SessionMngr().Update(session))
    throw InvalidSessionException();
  SessionMngr().DeleteSessionFolder(session);
  return session.SID;
}

bool TCLSessionManagerService::delete_(std::uint32_t SID) {
  std::optional<TContentSessionManager::TLockedSession> locked = SessionMngr().TryLockSession(SID);
  if (!locked)
    return false;
  const TSQLContentSession& session = locked->Session;
  if (session.Device > 0) {
    auto deviceLock = LockDevice(session.Device);
    std::optional<TSQLDevice> device = ReadDevice(session.Device);
    // A device bound elsewhere (a record changed by hand) keeps its own binding and folder.
    if (device && device->SID == session.ID) {
      SessionMngr().DeleteDeviceContents(*device);
      device->SID = 0;
      StoreDevice(*device);
    }
  }
  return SessionMngr().Delete(session);
}

bool TCLSessionManagerService::BindDevice(std::uint32_t SID, std::string_view DeviceId) {
  std::optional<TSQLDevice> found = FindDevice(DeviceId);
  if (!found)
    return false;
  std::optional<TContentSessionManager::TLockedSession> locked = SessionMngr().TryLockSession(SID);
  if (!locked)
    return false;
  auto deviceLock = LockDevice(found->ID);
  std::optional<TSQLDevice> device = ReadDevice(found->ID);
  if (!device)
    return false;
  TSQLContentSession& session = locked->Session;
  if (device->SID != 0)
    throw AlreadyBoundDeviceException();
  if (session.Device != 0)
    throw AlreadyBoundSessionException();
  device->SID = session.ID;
  session.Device = device->ID;
  if (!SessionMngr().Update(session))
    throw InvalidSessionException();
  StoreDevice(*device);
  SessionMngr().Publish(session, *device);
  return true;
}

bool TCLSessionManagerService::UnBindDevice(std::string_view DeviceId) {
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    return false;
  std::optional<TContentSessionManager::TLockedSession> locked =
      LockBoundSessionOrThrow(DeviceId, *device);
  auto deviceLock = LockDevice(device->ID);
  // Pairing may have written the record meanwhile; its binding cannot have changed.
  if (std::optional<TSQLDevice> current = ReadDevice(device->ID))
    device = std::move(current);
  SessionMngr().DeleteDeviceContents(*device);
  device->SID = 0;
  StoreDevice(*device);
  if (locked && locked->Session.Device == device->ID) {
    locked->Session.Device = 0;
    SessionMngr().Update(locked->Session);
  }
  return true;
}

std::vector<std::string> TCLSessionManagerService::Patients(std::string_view DeviceId) {
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    return {};
  std::optional<TContentSessionManager::TLockedSession> locked =
      LockBoundSessionOrThrow(DeviceId, *device);
  return locked ? locked->Session.GetPatients() : std::vector<std::string>();
}

void TCLSessionManagerService::GetData(std::uint32_t SID,
                                       TPatientExcangeCollection& PatientsPacket) {
  PatientsPacket.Clear();
  TSQLContentSession session;
  if (!SessionMngr().TryGetSession(SID, session))
    throw InvalidSessionException();
  for (const TPatient& patient : session.Patients)
    PatientsPacket.Add().FeedFrom(patient);
}

rest::TServiceCustomAnswer TCLSessionManagerService::GetSignedPDF(std::uint32_t SID,
                                                                  std::int32_t PatientIdx,
                                                                  std::string_view FormId) {
  TSQLContentSession session;
  if (!SessionMngr().TryGetSession(SID, session))
    throw InvalidSessionException();
  return SignedPDFAnswer(session, PatientIdx, FormId);
}

void TCLSessionManagerService::PutData(std::string_view DeviceId, std::int32_t PatientIdx,
                                       std::string_view FormId, const TRawValuePairs& FormData,
                                       std::vector<std::string>& Result) {
  Result.clear();
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    throw DeviceWithNoSessionBoundException();
  std::optional<TContentSessionManager::TLockedSession> locked =
      LockBoundSession(DeviceId, *device);
  // An available device has no session, hence no patient at any index.
  if (!locked)
    throw InvalidPatientIndexException();
  TSQLContentSession& session = locked->Session;
  TPatient* patient = session.GetPatient(PatientIdx);
  if (!patient)
    throw InvalidPatientIndexException();

  TCPContentForm wanted;
  wanted.id = std::string(FormId);
  std::optional<TFormDefinition> definition;
  try {
    // The id alone must name a file too: it becomes the item's name, which names files later.
    (void)ContentFilePath(SessionMngr().GetSessionFolder(session), FormId);
    definition = SessionMngr().GetFormDefinitionXML(session, wanted);
  } catch (const InvalidContentFileName&) {
    // An id that cannot name a file in the session folder never becomes a form item either:
    // it would name the item's signed PDF later.
    Result.push_back(formmessages::NoFormDefinition(FormId));
    return;
  }

  TFormDataExchange* item = patient->GetForm(FormId, true);
  if (item->Name.empty())
    item->Name = std::string(FormId);
  bool patientInfoChanged = false;
  Result = TFormManagement::ProcessPutData(definition ? &*definition : nullptr, *patient, FormId,
                                           FormData, *item, patientInfoChanged);
  if (Result.empty()) {
    if (std::unique_ptr<TCPContentForm> form =
            SessionMngr().GetContentForm(session, PatientIdx, FormId))
      SessionMngr().AddContentFormToPatient(session, *patient, *form, &item->Data, true);
    if (patientInfoChanged) {
      for (const std::string& entry : patient->Contents) {
        if (IsEntryOfForm(entry, FormId))
          continue;
        if (std::unique_ptr<TCPContentForm> other = ContentFormOf(entry))
          SessionMngr().AddContentFormToPatient(session, *patient, *other, nullptr, false);
      }
    }
  }
  if (!SessionMngr().Update(session))
    throw InvalidSessionException();
}

std::uint32_t TCLSessionManagerService::GetSession(std::string_view DeviceId) {
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    return 0;
  std::optional<TContentSessionManager::TLockedSession> locked =
      LockBoundSessionOrThrow(DeviceId, *device);
  return locked ? locked->Session.SID : 0;
}

rest::TServiceInfo
TCLSessionManagerService::Describe(std::shared_ptr<TCLSessionManagerService> service) {
  using rest::TValueKind;
  const auto in = [](std::string name, TValueKind kind) {
    return rest::TParamInfo{std::move(name), rest::TParamDirection::In, kind};
  };
  const auto out = [](std::string name, TValueKind kind) {
    return rest::TParamInfo{std::move(name), rest::TParamDirection::Out, kind};
  };
  const auto text = [](const nlohmann::json& v) { return v.get<std::string>(); };
  rest::TServiceInfo info{"SessionManager", {}};
  info.Methods.push_back(
      {"create",
       {in("SiteDetails", TValueKind::Object), in("PatienstDetails", TValueKind::Array)},
       [service](const nlohmann::json& a) {
         const auto site = ReadObjectArgument<TDentalServiceProviderDetails>(a[0], "SiteDetails");
         std::vector<std::unique_ptr<TPatientDetails>> patients;
         for (const nlohmann::json& item : a[1]) {
           if (!item.is_object())
             throw rest::EArgumentError("PatienstDetails: every item must be an object");
           patients.push_back(ReadClassedArgument<TPatientDetails>(item, "PatienstDetails"));
         }
         return Answer(nlohmann::json::array({service->create(site, patients)}));
       }});
  info.Methods.push_back(
      {"delete", {in("SID", TValueKind::Cardinal)}, [service](const nlohmann::json& a) {
         return Answer(nlohmann::json::array({service->delete_(a[0].get<std::uint32_t>())}));
       }});
  info.Methods.push_back({"BindDevice",
                          {in("SID", TValueKind::Cardinal), in("DeviceId", TValueKind::Text)},
                          [service, text](const nlohmann::json& a) {
                            return Answer(nlohmann::json::array(
                                {service->BindDevice(a[0].get<std::uint32_t>(), text(a[1]))}));
                          }});
  info.Methods.push_back({"UnBindDevice",
                          {in("DeviceId", TValueKind::Text)},
                          [service, text](const nlohmann::json& a) {
                            return Answer(
                                nlohmann::json::array({service->UnBindDevice(text(a[0]))}));
                          }});
  info.Methods.push_back(
      {"Patients", {in("DeviceId", TValueKind::Text)}, [service, text](const nlohmann::json& a) {
         return Answer(nlohmann::json::array({service->Patients(text(a[0]))}));
       }});
  info.Methods.push_back(
      {"GetData",
       {in("SID", TValueKind::Cardinal), out("PatientsPacket", TValueKind::Array)},
       [service](const nlohmann::json& a) {
         TPatientExcangeCollection packet;
         service->GetData(a[0].get<std::uint32_t>(), packet);
         // Written as text, not through nlohmann::json, which would sort the members and keep
         // one of each repeated pair name.
         std::string items;
         for (const TPatientDataExchange& item : packet)
           items += (items.empty() ? "" : ",") + json::WriteObjectText(item);
         return AnswerText("[" + items + "]");
       }});
  info.Methods.push_back({"GetSignedPDF",
                          {in("SID", TValueKind::Cardinal), in("PatientIdx", TValueKind::Integer),
                           in("FormId", TValueKind::Text)},
                          [service, text](const nlohmann::json& a) {
                            rest::TCallResult result;
                            result.Custom = service->GetSignedPDF(
                                a[0].get<std::uint32_t>(), a[1].get<std::int32_t>(), text(a[2]));
                            return result;
                          }});
  info.Methods.push_back({"PutData",
                          {in("DeviceId", TValueKind::Text), in("PatientIdx", TValueKind::Integer),
                           in("FormId", TValueKind::Text), in("FormData", TValueKind::RawJson),
                           out("Result", TValueKind::Array)},
                          [service, text](const nlohmann::json& a) {
                            const TRawValuePairs formData = ReadPairsArgument(a[3], "FormData");
                            std::vector<std::string> messages;
                            service->PutData(text(a[0]), a[1].get<std::int32_t>(), text(a[2]),
                                             formData, messages);
                            return Answer(nlohmann::json::array({messages}));
                          }});
  info.Methods.push_back(
      {"GetSession", {in("DeviceId", TValueKind::Text)}, [service, text](const nlohmann::json& a) {
         return Answer(nlohmann::json::array({service->GetSession(text(a[0]))}));
       }});
  return info;
}

} // namespace scrivana
