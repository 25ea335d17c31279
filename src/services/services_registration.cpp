#include "services/services_registration.h"

#include "services/cl_content_manager_service.h"
#include "services/cl_device_manager_service.h"
#include "services/cl_document_manager_service.h"
#include "services/cl_form_manager_service.h"
#include "services/cl_session_manager_service.h"

namespace scrivana {

void RegisterServices(rest::TRestServer& restServer, const TContentSessionSettings& settings) {
  restServer.RegisterService(TCLSessionManagerService::Describe(
      std::make_shared<TCLSessionManagerService>(restServer, settings)));
  restServer.RegisterService(TCLContentManagerService::Describe(
      std::make_shared<TCLContentManagerService>(restServer, settings)));
  restServer.RegisterService(TCLDeviceManagerService::Describe(
      std::make_shared<TCLDeviceManagerService>(restServer, settings)));
  restServer.RegisterService(TCLFormManagerService::Describe(
      std::make_shared<TCLFormManagerService>(restServer, settings)));
  restServer.RegisterService(TCLDocumentManagerSerivce::Describe(
      std::make_shared<TCLDocumentManagerSerivce>(restServer, settings)));
}

} // namespace scrivana
