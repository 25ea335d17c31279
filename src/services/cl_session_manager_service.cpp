/*
 * Implements the practice-side session calls: create a session of patients, bind and unbind a
 * tablet, read and post form data, fetch signed PDFs and audit trails, and delete the session.
 * Calls that change both a session and a device take the session lock first and the device lock
 * second, then read the device again under its lock so a record written meanwhile is not
 * overwritten. Device-keyed calls find the device and then the session it is bound to; SID-keyed
 * reads work on a copy of the session. Most calls end with an audit record.
 */
#include "services/cl_session_manager_service.h"

#include "forms/form_definition.h"
#include "forms/form_management.h"
#include "model/content_entry.h"
#include "model/model_errors.h"
#include "platform/fs/read_file.h"
#include "platform/http/content_disposition.h"
#include "services/service_arguments.h"
#include "sessions/session_errors.h"

#include <filesystem>

namespace scrivana {

namespace stdfs = std::filesystem;

std::uint32_t TCLSessionManagerService::create(
    const TDentalServiceProviderDetails& SiteDetails,
    const std::vector<std::unique_ptr<TPatientDetails>>& PatienstDetails) {
  // NewSession hands back the new record already locked.
  TLockedSession locked = SessionMngr().NewSession();
  TSQLContentSession& session = locked.Session();
  session.SiteDetails->Assign(SiteDetails);
  for (std::size_t i = 0; i < PatienstDetails.size(); ++i) {
    TPatient& patient = session.Patients.Add();
    patient.Session = session.ID;
    patient.SetDetails(*PatienstDetails[i]);
    // A new patient starts with no content, and Order keeps its position in the request, 0 for the
    // first.
    patient.Contents.clear();
    patient.Order = static_cast<std::uint32_t>(i);
  }
  // One write for site and patients: the record is new and nobody knows its SID yet.
  if (!SessionMngr().Update(locked))
    throw InvalidSessionException();
  SessionMngr().DeleteSessionFiles(locked);
  nlohmann::json patients = nlohmann::json::array();
  // The trail gets only the patients' ids, in request order.
  for (const auto& details : PatienstDetails)
    patients.push_back(details ? details->Id : std::string());
  Record(session.SID, {audit::events::SessionCreated,
                       {{"practice", SiteDetails.PracticeName}, {"patients", patients}}});
  return session.SID;
}

bool TCLSessionManagerService::delete_(std::uint32_t SID) {
  // When no lock on the session is obtained, delete answers false rather than raising an error.
  std::optional<TLockedSession> locked = SessionMngr().TryLockSession(SID);
  if (!locked)
    return false;
  const TSQLContentSession& session = locked->Session();
  // Device 0 means the session has no device bound.
  if (session.Device > 0) {
    auto deviceLock = LockDevice(session.Device);
    std::optional<TSQLDevice> device = ReadDevice(session.Device);
    // A device bound elsewhere (a record changed by hand) keeps its own binding and folder.
    if (device && device->SID == session.ID) {
      SessionMngr().DeleteDeviceContents(*device);
      // The device is freed before the session record is deleted, so it stays unbound even if
      // Delete below fails.
      device->SID = 0;
      StoreDevice(*device);
      Record(SID, {audit::events::DeviceUnbound, {{"device", device->GUID()}}});
    }
  }
  const bool deleted = SessionMngr().Delete(*locked);
  if (deleted) {
    Record(SID, {audit::events::SessionDeleted});
    // With no audit trail configured the delete still succeeds; only the marking is skipped.
    if (audit::TAuditTrail* trail = AuditTrail())
      trail->MarkDeleted(SID);
  }
  return deleted;
}

bool TCLSessionManagerService::BindDevice(std::uint32_t SID, std::string_view DeviceId) {
  // This lookup only yields the record id; the device is read again under its lock below.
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
  // Both sides must be free: an already bound device or session raises its own exception before
  // anything is written.
  if (device->SID != 0)
    throw AlreadyBoundDeviceException();
  if (session.Device != 0)
    throw AlreadyBoundSessionException();
  device->SID = session.ID;
  session.Device = device->ID;
  // The session is written before the device, so a failed session write leaves the device record
  // unchanged.
  if (!SessionMngr().Update(*locked))
    throw InvalidSessionException();
  StoreDevice(*device);
  Record(session.SID, {audit::events::DeviceBound, {{"device", device->GUID()}}});
  SessionMngr().Publish(*locked, *device);
  // Recorded only after Publish has returned.
  Record(session.SID, {audit::events::PublicationWritten, {{"device", device->GUID()}}});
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
  // The device is freed even when it has no session, and the call then still answers true.
  SessionMngr().DeleteDeviceContents(*device);
  device->SID = 0;
  StoreDevice(*device);
  // The session side is cleared only while it still points at this device.
  if (locked && locked->Session().Device == device->ID) {
    locked->Session().Device = 0;
    SessionMngr().Update(*locked);
  }
  if (locked)
    Record(locked->Session().SID, {audit::events::DeviceUnbound, {{"device", device->GUID()}}});
  return true;
}

std::vector<std::string> TCLSessionManagerService::Patients(std::string_view DeviceId) {
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    return {};
  std::optional<TLockedSession> locked = LockBoundSessionOrThrow(DeviceId, *device);
  // A device bound to no session gets an empty list.
  if (!locked)
    return {};
  Record(locked->Session().SID, {audit::events::DataRead, {{"what", "Patients"}}});
  return locked->Session().GetPatients();
}

void TCLSessionManagerService::GetData(std::uint32_t SID,
                                       TPatientExcangeCollection& PatientsPacket) {
  // Emptied first, so the packet is empty when a missing session makes this throw.
  PatientsPacket.Clear();
  TSQLContentSession session;
  if (!SessionMngr().TryGetSession(SID, session))
    throw InvalidSessionException();
  for (const TPatient& patient : session.Patients)
    PatientsPacket.Add().FeedFrom(patient);
  Record(SID, {audit::events::DataRead, {{"what", "GetData"}}});
}

rest::TServiceCustomAnswer TCLSessionManagerService::GetSignedPDF(std::uint32_t SID,
                                                                  std::int32_t PatientIdx,
                                                                  std::string_view FormId) {
  TSQLContentSession session;
  if (!SessionMngr().TryGetSession(SID, session))
    throw InvalidSessionException();
  rest::TServiceCustomAnswer answer = SignedPDFAnswer(session, PatientIdx, FormId);
  // Nothing found means an empty answer and no audit record.
  if (!answer.Empty())
    Record(SID, {audit::events::DataRead,
                 {{"what", "GetSignedPDF"},
                  {"patient", GetPatientId(session, PatientIdx)},
                  {"content", FormId},
                  {"sha256", audit::Sha256Hex(answer.Content)}}});
  return answer;
}

void TCLSessionManagerService::PutData(std::string_view DeviceId, std::int32_t PatientIdx,
                                       std::string_view FormId, const TRawValuePairs& FormData,
                                       std::vector<std::string>& Result) {
  Result.clear();
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  // Here an unknown device is an error, unlike the device-keyed calls that answer empty.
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
  // Only the id is set; it is enough to look up the form's definition.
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
  // An empty result means the data was accepted; patientInfoChanged tells whether the patient's
  // details were changed by it.
  Result = TFormManagement::ProcessPutData(definition.get(), *patient, FormId, FormData, *item,
                                           patientInfoChanged);
  // Only accepted data refreshes content forms; a refusal still writes the session below.
  if (Result.empty()) {
    if (std::unique_ptr<TCPContentForm> form =
            SessionMngr().GetContentForm(session, PatientIdx, FormId))
      SessionMngr().AddContentFormToPatient(*locked, *patient, *form, &item->Data, true);
    if (patientInfoChanged) {
      // Every other form of the patient is re-added with no new values so it is rebuilt with the
      // changed details; the posted form was already re-added above.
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
  // Field names and a digest of the values: a trail holds no patient's answers.
  nlohmann::json fields = nlohmann::json::array();
  nlohmann::json values = nlohmann::json::array();
  for (const auto& [name, value] : FormData.Pairs()) {
    fields.push_back(name);
    values.push_back(value);
  }
  // For example, two pairs give fields [a, b] and one digest over the JSON array of both values;
  // the outcome is ok for an empty Result, refused otherwise.
  Record(session.SID, {audit::events::FormDataPosted,
                       {{"patient", GetPatientId(session, PatientIdx)},
                        {"content", FormId},
                        {"fields", fields},
                        {"valuesSha256", audit::Sha256Hex(values.dump())}},
                       Result.empty() ? "ok" : "refused"});
}

std::uint32_t TCLSessionManagerService::GetSession(std::string_view DeviceId) {
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  // 0 answers both an unknown device and a device bound to no session.
  if (!device)
    return 0;
  std::optional<TLockedSession> locked = LockBoundSessionOrThrow(DeviceId, *device);
  return locked ? locked->Session().SID : 0;
}

rest::TServiceCustomAnswer TCLSessionManagerService::GetAuditTrail(std::uint32_t SID) {
  audit::TAuditTrail* trail = AuditTrail();
  // Without a configured trail this throws rather than answering empty.
  if (!trail)
    throw audit::ENoAuditTrail(SID);
  rest::TServiceCustomAnswer answer;
  answer.ContentType = "application/json; charset=UTF-8";
  answer.Content = trail->Read(SID).dump();
  return answer;
}

rest::TServiceCustomAnswer TCLSessionManagerService::GetAuditReport(std::uint32_t SID) {
  audit::TAuditTrail* trail = AuditTrail();
  if (!trail)
    throw audit::ENoAuditTrail(SID);
  rest::TServiceCustomAnswer answer;
  answer.ContentType = "application/pdf";
  answer.Content = trail->Report(SID);
  // The attachment is named after the SID: SID 42 gives audit_42.pdf.
  http::SetAttachmentFileName(answer.Headers, "audit_" + std::to_string(SID) + ".pdf");
  return answer;
}

rest::TServiceInfo
TCLSessionManagerService::Describe(std::shared_ptr<TCLSessionManagerService> service) {
  using T = TCLSessionManagerService;
  // delete_ is published as delete, the trailing underscore only avoiding the C++ keyword.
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
      .Bind<&T::GetAuditTrail>("GetAuditTrail", {"SID"})
      .Bind<&T::GetAuditReport>("GetAuditReport", {"SID"})
      .Info();
}

} // namespace scrivana
