/*
 * Makes each session-bound service, attaches the shared audit trail and registers its description
 * on the server. The calls register SessionManager, ContentManager, DeviceManager, FormManager and
 * DocumentManager, in that order. Each service builds its own session manager over the same
 * settings.
 */
#include "services/services_registration.h"

#include "services/cl_content_manager_service.h"
#include "services/cl_device_manager_service.h"
#include "services/cl_document_manager_service.h"
#include "services/cl_form_manager_service.h"
#include "services/cl_session_manager_service.h"

namespace scrivana {

namespace {

// Made returns a shared_ptr because Describe binds the instance to the server. Every service
// receives the same trail pointer, and a null pointer leaves recording off.
template <typename TService>
std::shared_ptr<TService> Made(rest::TRestServer& restServer,
                               const TContentSessionSettings& settings,
                               const std::shared_ptr<audit::TAuditTrail>& audit) {
  auto service = std::make_shared<TService>(restServer, settings);
  service->SetAuditTrail(audit);
  return service;
}

} // namespace

void RegisterServices(rest::TRestServer& restServer, const TContentSessionSettings& settings,
                      std::shared_ptr<audit::TAuditTrail> audit) {
  restServer.RegisterService(TCLSessionManagerService::Describe(
      Made<TCLSessionManagerService>(restServer, settings, audit)));
  restServer.RegisterService(TCLContentManagerService::Describe(
      Made<TCLContentManagerService>(restServer, settings, audit)));
  restServer.RegisterService(TCLDeviceManagerService::Describe(
      Made<TCLDeviceManagerService>(restServer, settings, audit)));
  restServer.RegisterService(
      TCLFormManagerService::Describe(Made<TCLFormManagerService>(restServer, settings, audit)));
  restServer.RegisterService(TCLDocumentManagerSerivce::Describe(
      Made<TCLDocumentManagerSerivce>(restServer, settings, audit)));
}

} // namespace scrivana
