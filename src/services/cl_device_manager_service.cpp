#include "services/cl_device_manager_service.h"

#include "services/service_arguments.h"

namespace scrivana {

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
  if (device.pairingPass == 0)
    return false;
  if (!anyPass && (requiredPass == 0 || device.pairingPass != requiredPass))
    return false;
  device.pairingPass = 0;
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
  return found ? static_cast<std::int32_t>(found->ID) : 0;
}

std::string TCLDeviceManagerService::getInstanceGUID(std::string_view InstanceId) {
  if (InstanceId.empty())
    return {};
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
  using rest::TValueKind;
  const auto in = [](std::string name, TValueKind kind) {
    return rest::TParamInfo{std::move(name), rest::TParamDirection::In, kind};
  };
  const auto text = [](const nlohmann::json& v) { return v.get<std::string>(); };
  rest::TServiceInfo info{"DeviceManager", {}};
  info.Methods.push_back(
      {"Pair",
       {in("DeviceId", TValueKind::Text), in("PairingPass", TValueKind::Cardinal),
        in("InstanceId", TValueKind::Text)},
       [service, text](const nlohmann::json& a) {
         return Answer(nlohmann::json::array(
             {service->Pair(text(a[0]), a[1].get<std::uint32_t>(), text(a[2]))}));
       }});
  info.Methods.push_back(
      {"PairNoPass",
       {in("DeviceId", TValueKind::Text), in("InstanceId", TValueKind::Text)},
       [service, text](const nlohmann::json& a) {
         return Answer(nlohmann::json::array({service->PairNoPass(text(a[0]), text(a[1]))}));
       }});
  info.Methods.push_back(
      {"IntegerId", {in("DeviceId", TValueKind::Text)}, [service, text](const nlohmann::json& a) {
         return Answer(nlohmann::json::array({service->IntegerId(text(a[0]))}));
       }});
  info.Methods.push_back({"getInstanceGUID",
                          {in("InstanceId", TValueKind::Text)},
                          [service, text](const nlohmann::json& a) {
                            return Answer(
                                nlohmann::json::array({service->getInstanceGUID(text(a[0]))}));
                          }});
  return info;
}

} // namespace scrivana
