#include "services/services_registration.h"

#include "services/cl_content_manager_service.h"
#include "services/cl_device_manager_service.h"
#include "services/cl_session_manager_service.h"

namespace scrivana {

void RegisterServices(rest::TRestServer& restServer, const TContentSessionSettings& settings) {
  // Binding and pairing both change device records: one lock table for every service.
  auto deviceLocks = std::make_shared<store::TKeyedMutex>();
  restServer.RegisterService(TCLSessionManagerService::Describe(
      std::make_shared<TCLSessionManagerService>(restServer, deviceLocks, settings)));
  restServer.RegisterService(TCLContentManagerService::Describe(
      std::make_shared<TCLContentManagerService>(restServer, deviceLocks, settings)));
  restServer.RegisterService(TCLDeviceManagerService::Describe(
      std::make_shared<TCLDeviceManagerService>(restServer, deviceLocks, settings)));
}

} // namespace scrivana
