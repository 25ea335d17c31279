#pragma once

#include "audit/audit_trail.h"
#include "platform/rest/rest_server.h"
#include "sessions/content_session_manager.h"

namespace scrivana {

// Registers the session-bound services on the REST server, in the order SessionManager,
// ContentManager, DeviceManager, each as one shared instance that lives as long as the server's
// handlers. Each service makes its own session manager with these settings; the session and
// device locks are shared by all of them. With audit, every service appends its calls' events to
// that trail; without, nothing is recorded.
void RegisterServices(rest::TRestServer& restServer, const TContentSessionSettings& settings,
                      std::shared_ptr<audit::TAuditTrail> audit = nullptr);

} // namespace scrivana
