#pragma once

#include "platform/access/client_keys.h"
#include "platform/rest/rest_server.h"
#include "platform/store/object_store.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace scrivana {

// Who may make a call.
enum class TCallerSide {
  Open,             // everyone, without a credential
  Client,           // a practice client's key
  Device,           // the secret of the paired device the call names
  ClientOrDevice,   // either of the two above
  ClientOrAnyDevice // a practice client's key, or the secret of the device the call names,
                    // paired or not (what a tablet reads of itself while it waits to be paired)
};

// The side of a route: the one table of every service method, record verb and endpoint the
// service answers. verb and hasRecordId matter to record REST only. Nothing for a route the table
// does not name, which therefore never answers while access control is on.
std::optional<TCallerSide> SideOfRoute(rest::TCallTarget::TKind kind, std::string_view name,
                                       std::string_view verb = {}, bool hasRecordId = false);

// The name of the file of the practice clients' keys in the application folder.
inline constexpr std::string_view ClientKeyFileName = "scrivana.clientkeys";

// Access control in front of the REST server: reads the caller's "Authorization: Bearer"
// credential, tells a practice client's key (the client key file, reread when it changes) from
// a device's secret (looked up by its digest), and lets a call through only from the side its
// route belongs to. A device call must name the calling device: by its "DeviceId" argument
// (letter case ignored), by the first URL part after the endpoint's name, or, for its record, by
// the record's GUID. Answers: 401 without a credential or with one that is no key or secret
// (with "WWW-Authenticate: Bearer"), 403 for a credential of the wrong side, of another device,
// or of a device not paired yet.
class TAccessGuard {
public:
  TAccessGuard(store::IObjectStore& store, std::filesystem::path clientKeyFile);

  // Throws std::logic_error naming every route of rest that has no side, so that no call can be
  // added without one.
  static void CheckRoutes(const rest::TRestServer& rest);

  // Names a caller it lets through in call: side "client" with the key's name, "device" with
  // the device's GUID, or "open" for an open route called without a credential.
  std::optional<rest::TRefusal> operator()(const http::THttpRequest& request,
                                           const rest::TCallTarget& target,
                                           rest::TCallContext& call) const;

private:
  struct TCaller;
  TCaller Identify(const http::THttpRequest& request) const;
  static void Name(const TCaller& caller, rest::TCallContext& call);
  // The store ID of the session whose SID a JSON array body names first; 0 for none.
  store::TStoreId NamedSession(const http::THttpRequest& request) const;
  // The store ID of the device a call names; 0 when it names none or one not registered.
  store::TStoreId NamedDevice(const http::THttpRequest& request,
                              const rest::TCallTarget& target) const;

  store::IObjectStore& FStore;
  access::TClientKeys FClientKeys;
};

} // namespace scrivana
