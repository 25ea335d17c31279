#pragma once

#include "audit/audit_trail.h"
#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/rest/rest_server.h"
#include "platform/store/keyed_mutex.h"
#include "platform/store/object_store.h"
#include "sessions/content_session_manager.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivana {

// Base of the session-bound services: one shared instance per service serves every caller, so
// everything a call needs beyond the store lives in its locals.
class TServiceScrivanaLink {
public:
  // Without settings there is no session manager: enough for device lookups.
  explicit TServiceScrivanaLink(rest::TRestServer& restServer);
  // The service's own session manager is made over the server's store with settings.
  TServiceScrivanaLink(rest::TRestServer& restServer, const TContentSessionSettings& settings);
  virtual ~TServiceScrivanaLink() = default;
  TServiceScrivanaLink(const TServiceScrivanaLink&) = delete;
  TServiceScrivanaLink& operator=(const TServiceScrivanaLink&) = delete;

  rest::TRestServer& RestServer() const { return FRestServer; }
  store::IObjectStore& Store() const { return FRestServer.Store(); }
  // Throws std::logic_error for a service made without settings.
  TContentSessionManager& SessionMngr() const;

  // The trail every event of this service's calls is appended to; none (the default) records
  // nothing.
  void SetAuditTrail(std::shared_ptr<audit::TAuditTrail> trail) { FAudit = std::move(trail); }
  audit::TAuditTrail* AuditTrail() const { return FAudit.get(); }
  // Appends event to the trail of session sid as the caller of the current call; nothing without
  // a trail. Called after the change it records, still under the session's lock where the call
  // holds one, so that a trail's order is the order of the changes.
  void Record(std::uint32_t sid, audit::TAuditEvent event) const;

  // The device whose GUID equals DeviceId exactly, or nothing when no device with a positive
  // store ID has it. Never throws for an unknown id.
  virtual std::optional<TSQLDevice> FindDevice(std::string_view DeviceId) const;

  // The details Id of the patient at PatientIdx, or "" when the session has no patient there.
  static std::string GetPatientId(const TSQLContentSession& Session, std::int32_t PatientIdx);

protected:
  // The session the device is bound to, read under the session's lock, with the device's
  // binding checked again under that lock; nothing for an available device (device.SID is then
  // 0). device is refreshed from the store.
  std::optional<TLockedSession> LockBoundSession(std::string_view DeviceId, TSQLDevice& device);
  // The same for methods that refuse an available device: DeviceWithNoSessionBoundException when
  // the device is not bound, before or after the lock was taken.
  std::optional<TLockedSession> LockBoundSessionOrThrow(std::string_view DeviceId,
                                                        TSQLDevice& device);
  // The device record with this store ID, or nothing.
  std::optional<TSQLDevice> ReadDevice(store::TStoreId id) const;

  // The signed copy of a form or document of the patient at PatientIdx as a PDF answer: the
  // form item's SignedPDF, or the document's "<id>_signed.pdf". An empty answer when the patient
  // has no such content; InvalidPatientIndexException, InvalidSignedFormIdOrNotValid (a form
  // without item) and UnableToFindSignedFormPDF (no file) otherwise.
  rest::TServiceCustomAnswer SignedPDFAnswer(TSQLContentSession& session, std::int32_t PatientIdx,
                                             std::string_view FormId) const;

  // Held for the whole read-check-write of one device record: the store's record lock, so that
  // pairing, binding and record REST updates of the device exclude each other. Taken after the
  // session's lock when both are needed.
  [[nodiscard]] store::TKeyedMutex::TLock LockDevice(store::TStoreId id) const;
  // Writes the device back under its own store ID.
  void StoreDevice(const TSQLDevice& device) const;

private:
  rest::TRestServer& FRestServer;
  std::shared_ptr<audit::TAuditTrail> FAudit;
  std::unique_ptr<TContentSessionManager> FSessionMngr;
};

} // namespace scrivana
