#include "services/service_scrivana_link.h"

#include "model/patient_details.h"

#include <stdexcept>

namespace scrivana {

TServiceScrivanaLink::TServiceScrivanaLink(rest::TRestServer& restServer)
    : FRestServer(restServer) {}

TServiceScrivanaLink::TServiceScrivanaLink(rest::TRestServer& restServer,
                                           const TContentSessionSettings& settings)
    : FRestServer(restServer),
      FSessionMngr(std::make_unique<TContentSessionManager>(restServer.Store(), settings)) {}

TContentSessionManager& TServiceScrivanaLink::SessionMngr() const {
  if (!FSessionMngr)
    throw std::logic_error("This service was made without a session manager");
  return *FSessionMngr;
}

std::optional<TSQLDevice> TServiceScrivanaLink::FindDevice(std::string_view DeviceId) const {
  auto found =
      Store().FindFirst(TSQLDevice::TableName, "GUID", nlohmann::json(std::string(DeviceId)));
  if (!found || found->Id <= 0)
    return std::nullopt;
  return TSQLDevice::FromRecord(found->Id, found->Fields);
}

std::string TServiceScrivanaLink::GetPatientId(const TSQLContentSession& Session,
                                               std::int32_t PatientIdx) {
  const TPatient* patient = Session.GetPatient(PatientIdx);
  if (!patient || !patient->Details())
    return {};
  return patient->Details()->Id;
}

store::TKeyedMutex::TLock TServiceScrivanaLink::LockDevice(store::TStoreId id) const {
  return Store().RecordLocks(TSQLDevice::TableName).Lock(static_cast<std::uint64_t>(id));
}

void TServiceScrivanaLink::StoreDevice(const TSQLDevice& device) const {
  if (!Store().Update(TSQLDevice::TableName, device.ID, device.ToRecord()))
    throw std::runtime_error("The device record " + std::to_string(device.ID) + " is gone");
}

} // namespace scrivana
