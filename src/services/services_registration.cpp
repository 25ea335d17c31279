#include "services/services_registration.h"

#include "services/cl_device_manager_service.h"

namespace scrivana {

void RegisterServices(rest::TRestServer& restServer) {
  auto deviceLocks = std::make_shared<store::TKeyedMutex>();
  restServer.RegisterService(TCLDeviceManagerService::Describe(
      std::make_shared<TCLDeviceManagerService>(restServer, deviceLocks)));
}

} // namespace scrivana
