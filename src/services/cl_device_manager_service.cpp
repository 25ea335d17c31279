/*
 * Pairs devices by a one-time pass and answers two lookups on the device store. Pair and
 * PairNoPass both go through PairWith, which finds the device and takes its lock. PairWith rereads
 * the record under that lock, checks the lockout and the pass, and on success stores the device as
 * paired with its instance id. Wrong passes are counted per device ID in FWrongPasses.
 */
#include "services/cl_device_manager_service.h"

#include "services/service_arguments.h"

#include <iostream>

namespace scrivana {

TCLDeviceManagerService::TCLDeviceManagerService(rest::TRestServer& restServer,
                                                 access::TFailureLimiter::TClock clock)
    : TServiceScrivanaLink(restServer),
      FWrongPasses(MaxWrongPasses, PairingLockout, std::move(clock)) {}

bool TCLDeviceManagerService::PairWith(std::string_view DeviceId, std::uint32_t requiredPass,
                                       bool anyPass, std::string_view InstanceId) {
  auto found = FindDevice(DeviceId);
  if (!found)
    return false;
  auto lock = LockDevice(found->ID);
  // The record read before the lock may already be stale: decide on a fresh one.
  auto fields = Store().Get(TSQLDevice::TableName, found->ID);
  if (!fields)
    return false;
  auto device = TSQLDevice::FromRecord(found->ID, *fields);
  const auto key = static_cast<std::uint64_t>(device.ID);
  // anyPass, set only by PairNoPass, skips both the lockout and the pass comparison.
  if (!anyPass && FWrongPasses.IsLocked(key))
    return false;
  // A stored pass of 0 never pairs, even with anyPass. Because success sets it to 0, each pass
  // pairs at most once.
  if (device.pairingPass == 0)
    return false;
  // A posted 0 is always wrong. For example, stored 123456 with posted 123457 counts a failure and
  // returns false.
  if (!anyPass && (requiredPass == 0 || device.pairingPass != requiredPass)) {
    // A true result is logged as the start of a lockout.
    if (FWrongPasses.NoteFailure(key))
      std::cerr << "ScrivanaLinkService: device " << device.GUID() << ": " << MaxWrongPasses
                << " wrong pairing passes, pairing refused for "
                << std::chrono::minutes(PairingLockout).count() << " minutes" << std::endl;
    return false;
  }
  FWrongPasses.NoteSuccess(key);
  device.pairingPass = 0;
  device.paired = true;
  device.InstanceId = std::string(InstanceId);
  StoreDevice(device);
  return true;
}

bool TCLDeviceManagerService::Pair(std::string_view DeviceId, std::uint32_t PairingPass,
                                   std::string_view InstanceId) {
  return PairWith(DeviceId, PairingPass, false, InstanceId);
}

bool TCLDeviceManagerService::PairNoPass(std::string_view DeviceId, std::string_view InstanceId) {
  return PairWith(DeviceId, 0, true, InstanceId);
}

std::int32_t TCLDeviceManagerService::IntegerId(std::string_view DeviceId) {
  auto found = FindDevice(DeviceId);
  // An unknown device yields 0; a found ID is narrowed to int32.
  return found ? static_cast<std::int32_t>(found->ID) : 0;
}

std::string TCLDeviceManagerService::getInstanceGUID(std::string_view InstanceId) {
  // An empty id returns early, so it never matches a record.
  if (InstanceId.empty())
    return {};
  // This scans every device record and returns the GUID of the first whose string InstanceId
  // equals the argument; non-string fields are skipped.
  for (const auto& record : Store().List(TSQLDevice::TableName)) {
    auto it = record.Fields.find("InstanceId");
    if (it != record.Fields.end() && it->is_string() &&
        it->get_ref<const std::string&>() == InstanceId)
      return TSQLDevice::FromRecord(record.Id, record.Fields).GUID();
  }
  return {};
}

rest::TServiceInfo
TCLDeviceManagerService::Describe(std::shared_ptr<TCLDeviceManagerService> service) {
  using T = TCLDeviceManagerService;
  // The REST names match the parameter names that the binder maps to each method's arguments.
  return rest::TServiceBinder("DeviceManager", std::move(service))
      .Bind<&T::Pair>("Pair", {"DeviceId", "PairingPass", "InstanceId"})
      .Bind<&T::PairNoPass>("PairNoPass", {"DeviceId", "InstanceId"})
      .Bind<&T::IntegerId>("IntegerId", {"DeviceId"})
      .Bind<&T::getInstanceGUID>("getInstanceGUID", {"InstanceId"})
      .Info();
}

} // namespace scrivana
