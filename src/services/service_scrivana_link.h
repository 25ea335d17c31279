#pragma once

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
  // deviceLocks is shared by every service of one store: binding and pairing both change device
  // records and must exclude each other per device.
  // Without settings there is no session manager: enough for device lookups.
  TServiceScrivanaLink(rest::TRestServer& restServer,
                       std::shared_ptr<store::TKeyedMutex> deviceLocks);
  // The service's own session manager is made over the server's store with settings.
  TServiceScrivanaLink(rest::TRestServer& restServer,
                       std::shared_ptr<store::TKeyedMutex> deviceLocks,
                       const TContentSessionSettings& settings);
  virtual ~TServiceScrivanaLink() = default;
  TServiceScrivanaLink(const TServiceScrivanaLink&) = delete;
  TServiceScrivanaLink& operator=(const TServiceScrivanaLink&) = delete;

  rest::TRestServer& RestServer() const { return FRestServer; }
  store::IObjectStore& Store() const { return FRestServer.Store(); }
  // Throws std::logic_error for a service made without settings.
  TContentSessionManager& SessionMngr() const;

  // The device whose GUID equals DeviceId exactly, or nothing when no device with a positive
  // store ID has it. Never throws for an unknown id.
  virtual std::optional<TSQLDevice> FindDevice(std::string_view DeviceId) const;

  // The details Id of the patient at PatientIdx, or "" when the session has no patient there.
  static std::string GetPatientId(const TSQLContentSession& Session, std::int32_t PatientIdx);

protected:
  // Held for the whole read-check-write of one device record.
  [[nodiscard]] store::TKeyedMutex::TLock LockDevice(store::TStoreId id) const;
  // Writes the device back under its own store ID.
  void StoreDevice(const TSQLDevice& device) const;

private:
  rest::TRestServer& FRestServer;
  std::shared_ptr<store::TKeyedMutex> FDeviceLocks;
  std::unique_ptr<TContentSessionManager> FSessionMngr;
};

} // namespace scrivana
