/*
 * Shared base of the session-bound services. It gives access to the store, an optional session
 * manager, device lookup and locking, audit recording and the signed-PDF answer. LockBoundSession
 * is the core: it reads the device's SID, locks that session, reads the device again under the
 * lock, and retries until the SID is stable. SignedPDFAnswer resolves a file name through the
 * session manager and reads the bytes from the session's files.
 */
#include "services/service_scrivana_link.h"

#include "model/model_errors.h"
#include "model/patient_details.h"
#include "platform/fs/read_file.h"
#include "platform/http/content_disposition.h"

#include <filesystem>
#include <stdexcept>

namespace scrivana {

TServiceScrivanaLink::TServiceScrivanaLink(rest::TRestServer& restServer)
    : FRestServer(restServer) {}

TServiceScrivanaLink::TServiceScrivanaLink(rest::TRestServer& restServer,
                                           const TContentSessionSettings& settings)
    : FRestServer(restServer),
      FSessionMngr(std::make_unique<TContentSessionManager>(restServer.Store(), settings)) {}

// Only the constructor taking settings makes a session manager; a service built with the
// restServer-only constructor throws here on its first session call.
TContentSessionManager& TServiceScrivanaLink::SessionMngr() const {
  if (!FSessionMngr)
    throw std::logic_error("This service was made without a session manager");
  return *FSessionMngr;
}

// A record whose Id is zero or negative counts as not found, just like no record at all.
std::optional<TSQLDevice> TServiceScrivanaLink::FindDevice(std::string_view DeviceId) const {
  auto found =
      Store().FindFirst(TSQLDevice::TableName, "GUID", nlohmann::json(std::string(DeviceId)));
  if (!found || found->Id <= 0)
    return std::nullopt;
  return TSQLDevice::FromRecord(found->Id, found->Fields);
}

// Without a trail this does nothing, so services registered without audit run unchanged.
void TServiceScrivanaLink::Record(std::uint32_t sid, audit::TAuditEvent event) const {
  if (FAudit)
    FAudit->Append(sid, event, audit::TAuditTrail::CurrentActor());
}

std::string TServiceScrivanaLink::GetPatientId(const TSQLContentSession& Session,
                                               std::int32_t PatientIdx) {
  const TPatient* patient = Session.GetPatient(PatientIdx);
  if (!patient || !patient->Details())
    return {};
  return patient->Details()->Id;
}

// The lock is keyed by the device's store ID in the device table's record locks. Every service
// over the same store therefore shares it.
store::TKeyedMutex::TLock TServiceScrivanaLink::LockDevice(store::TStoreId id) const {
  return Store().RecordLocks(TSQLDevice::TableName).Lock(static_cast<std::uint64_t>(id));
}

void TServiceScrivanaLink::StoreDevice(const TSQLDevice& device) const {
  if (!Store().Update(TSQLDevice::TableName, device.ID, device.ToRecord()))
    throw std::runtime_error("The device record " + std::to_string(device.ID) + " is gone");
}

std::optional<TSQLDevice> TServiceScrivanaLink::ReadDevice(store::TStoreId id) const {
  if (id <= 0)
    return std::nullopt;
  std::optional<store::TRecord> fields = Store().Get(TSQLDevice::TableName, id);
  if (!fields)
    return std::nullopt;
  return TSQLDevice::FromRecord(id, *fields);
}

std::optional<TLockedSession> TServiceScrivanaLink::LockBoundSession(std::string_view DeviceId,
                                                                     TSQLDevice& device) {
  // Example: the device says SID 5, so session 5 is locked. If the device now says 7 because it
  // was rebound while this call waited, the loop locks 7, and the lock on 5 is released when
  // locked is replaced. If the SID is unchanged, locked is returned, and it may be empty when
  // TryLockSessionById failed while device.SID stays nonzero.
  for (;;) {
    if (device.SID <= 0)
      return std::nullopt;
    const store::TStoreId sessionId = device.SID;
    std::optional<TLockedSession> locked = SessionMngr().TryLockSessionById(sessionId);
    // Binding changes a device's SID only under the lock of the session involved, so a SID
    // read again under that lock stays as it is until the lock is released.
    std::optional<TSQLDevice> current = ReadDevice(device.ID);
    // The record may be gone under its old ID, so it is looked up again by GUID.
    if (!current)
      current = FindDevice(DeviceId);
    // A device that no longer exists is treated as available.
    if (!current) {
      device.SID = 0;
      return std::nullopt;
    }
    device = std::move(*current);
    if (device.SID == sessionId) {
      // The device is attached to the locked session only when the session's own Device field
      // names this record.
      if (locked && locked->Session().Device == device.ID)
        locked->SetBoundDevice(device);
      return locked;
    }
  }
}

std::optional<TLockedSession>
TServiceScrivanaLink::LockBoundSessionOrThrow(std::string_view DeviceId, TSQLDevice& device) {
  std::optional<TLockedSession> locked = LockBoundSession(DeviceId, device);
  // The SID is checked after the lock attempt, so a device unbound while this call waited also
  // throws.
  if (device.SID == 0)
    throw DeviceWithNoSessionBoundException();
  return locked;
}

rest::TServiceCustomAnswer TServiceScrivanaLink::SignedPDFAnswer(TSQLContentSession& session,
                                                                 std::int32_t PatientIdx,
                                                                 std::string_view FormId) const {
  TPatient* patient = session.GetPatient(PatientIdx);
  if (!patient)
    throw InvalidPatientIndexException();
  TCPDocumentType kind{};
  // HasContentId also reports whether the content is a form or a document, and that choice decides
  // how the file name is resolved.
  if (!patient->HasContentId(FormId, kind))
    return {};
  std::optional<std::string> name;
  if (kind == TCPDocumentType::dtForm) {
    const TFormDataExchange* item = patient->GetForm(FormId, false);
    if (!item)
      throw InvalidSignedFormIdOrNotValid();
    // The record names the file, but only a file in the patient's folder is ever answered.
    name = SessionMngr().GetSignedFormFileName(session, *patient, item->SignedPDF);
  } else {
    name = SessionMngr().GetSignedDocumentName(session, *patient, FormId);
  }
  std::optional<std::string> bytes =
      name ? SessionMngr().ReadSessionFile(session, *name) : std::nullopt;
  if (!bytes)
    throw UnableToFindSignedFormPDF();
  rest::TServiceCustomAnswer answer;
  answer.ContentType = "Application/PDF";
  // The attachment name is the last path segment. With no '/', rfind gives npos, and npos + 1
  // wraps to 0, so the whole name is used.
  http::SetAttachmentFileName(answer.Headers, name->substr(name->rfind('/') + 1));
  answer.Content = std::move(*bytes);
  return answer;
}

} // namespace scrivana
