#pragma once

#include "platform/rest/rest_server.h"

namespace scrivana {

// Registers the session-bound services on the REST server, each as one shared instance that
// lives as long as the server's handlers.
void RegisterServices(rest::TRestServer& restServer);

} // namespace scrivana
