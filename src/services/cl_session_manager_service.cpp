#include "services/cl_session_manager_service.h"

#include "forms/form_definition.h"
#include "forms/form_management.h"
#include "model/content_entry.h"
#include "model/model_errors.h"
#include "platform/fs/read_file.h"
#include "services/service_arguments.h"
#include "sessions/session_errors.h"

#include <filesystem>

namespace scrivana {

namespace stdfs = std::filesystem;

std::uint32_t TCLSessionManagerService::create(
    const TDentalServiceProviderDetails& SiteDetails,
    const std::vector<std::unique_ptr<TPatientDetails>>& PatienstDetails) {
  TLockedSession locked = SessionMngr().NewSession();
  TSQLContentSession& session = locked.Session();
  session.SiteDetails->Assign(SiteDetails);
  for (std::size_t i = 0; i < PatienstDetails.size(); ++i) {
    TPatient& patient = session.Patients.Add();
    patient.Session = session.ID;
    patient.SetDetails(*PatienstDetails[i]);
    patient.Contents.clear();
    patient.Order = static_cast<std::uint32_t>(i);
  }
  // One write for site and patients: the record is new and nobody knows its SID yet.
  if (!SessionMngr().Update(locked))
    throw InvalidSessionException();
  SessionMngr().DeleteSessionFolder(locked);
  return session.SID;
}

bool TCLSessionManagerService::delete_(std::uint32_t SID) {
  std::optional<TLockedSession> locked = SessionMngr().TryLockSession(SID);
  if (!locked)
    return false;
  const TSQLContentSession& session = locked->Session();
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
  return SessionMngr().Delete(*locked);
}

bool TCLSessionManagerService::BindDevice(std::uint32_t SID, std::string_view DeviceId) {
  std::optional<TSQLDevice> found = FindDevice(DeviceId);
  if (!found)
    return false;
  std::optional<TLockedSession> locked = SessionMngr().TryLockSession(SID);
  if (!locked)
    return false;
  auto deviceLock = LockDevice(found->ID);
  std::optional<TSQLDevice> device = ReadDevice(found->ID);
  if (!device)
    return false;
  TSQLContentSession& session = locked->Session();
  if (device->SID != 0)
    throw AlreadyBoundDeviceException();
  if (session.Device != 0)
    throw AlreadyBoundSessionException();
  device->SID = session.ID;
  session.Device = device->ID;
  if (!SessionMngr().Update(*locked))
    throw InvalidSessionException();
  StoreDevice(*device);
  SessionMngr().Publish(*locked, *device);
  return true;
}

bool TCLSessionManagerService::UnBindDevice(std::string_view DeviceId) {
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    return false;
  std::optional<TLockedSession> locked = LockBoundSessionOrThrow(DeviceId, *device);
  auto deviceLock = LockDevice(device->ID);
  // Pairing may have written the record meanwhile; its binding cannot have changed.
  if (std::optional<TSQLDevice> current = ReadDevice(device->ID))
    device = std::move(current);
  SessionMngr().DeleteDeviceContents(*device);
  device->SID = 0;
  StoreDevice(*device);
  if (locked && locked->Session().Device == device->ID) {
    locked->Session().Device = 0;
    SessionMngr().Update(*locked);
  }
  return true;
}

std::vector<std::string> TCLSessionManagerService::Patients(std::string_view DeviceId) {
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    return {};
  std::optional<TLockedSession> locked = LockBoundSessionOrThrow(DeviceId, *device);
  return locked ? locked->Session().GetPatients() : std::vector<std::string>();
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
  std::optional<TLockedSession> locked = LockBoundSession(DeviceId, *device);
  // An available device has no session, hence no patient at any index.
  if (!locked)
    throw InvalidPatientIndexException();
  TSQLContentSession& session = locked->Session();
  TPatient* patient = session.GetPatient(PatientIdx);
  if (!patient)
    throw InvalidPatientIndexException();

  TCPContentForm wanted;
  wanted.id = std::string(FormId);
  std::unique_ptr<TFormDefinition> definition;
  try {
    definition = SessionMngr().GetFormDefinitionXML(session, wanted);
  } catch (const InvalidContentFileName&) {
    // An id that would leave the session folder has no definition, and it never becomes a form
    // item either: the item's name names its signed PDF later.
    Result.push_back(formmessages::NoFormDefinition(FormId));
    return;
  }

  TFormDataExchange* item = patient->GetForm(FormId, true);
  if (item->Name.empty())
    item->Name = std::string(FormId);
  bool patientInfoChanged = false;
  Result = TFormManagement::ProcessPutData(definition.get(), *patient, FormId, FormData, *item,
                                           patientInfoChanged);
  if (Result.empty()) {
    if (std::unique_ptr<TCPContentForm> form =
            SessionMngr().GetContentForm(session, PatientIdx, FormId))
      SessionMngr().AddContentFormToPatient(*locked, *patient, *form, &item->Data, true);
    if (patientInfoChanged) {
      for (const std::string& item : patient->Contents) {
        const TContentEntry entry(item);
        if (entry.Is(TCPDocumentType::dtForm, FormId))
          continue;
        if (std::unique_ptr<TCPContentForm> other = entry.ReadForm())
          SessionMngr().AddContentFormToPatient(*locked, *patient, *other, nullptr, false);
      }
    }
  }
  if (!SessionMngr().Update(*locked))
    throw InvalidSessionException();
}

std::uint32_t TCLSessionManagerService::GetSession(std::string_view DeviceId) {
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    return 0;
  std::optional<TLockedSession> locked = LockBoundSessionOrThrow(DeviceId, *device);
  return locked ? locked->Session().SID : 0;
}

rest::TServiceInfo
TCLSessionManagerService::Describe(std::shared_ptr<TCLSessionManagerService> service) {
  using T = TCLSessionManagerService;
  return rest::TServiceBinder("SessionManager", std::move(service))
      .Bind<&T::create>("create", {"SiteDetails", "PatienstDetails"})
      .Bind<&T::delete_>("delete", {"SID"})
      .Bind<&T::BindDevice>("BindDevice", {"SID", "DeviceId"})
      .Bind<&T::UnBindDevice>("UnBindDevice", {"DeviceId"})
      .Bind<&T::Patients>("Patients", {"DeviceId"})
      .Bind<&T::GetData>("GetData", {"SID", "PatientsPacket"})
      .Bind<&T::GetSignedPDF>("GetSignedPDF", {"SID", "PatientIdx", "FormId"})
      .Bind<&T::PutData>("PutData", {"DeviceId", "PatientIdx", "FormId", "FormData", "Result"})
      .Bind<&T::GetSession>("GetSession", {"DeviceId"})
      .Info();
}

} // namespace scrivana
