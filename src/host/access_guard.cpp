/*
 * Decides for each REST call whether its caller may make it. SideOfRoute maps a route to a caller
 * side, from the Rules table or, for record REST, from table and verb. operator() then identifies
 * the caller from the bearer credential and names it in the call context. It checks side, then
 * device identity or bound session, then pairing, returning a refusal or nothing. CheckRoutes runs
 * the same mapping over a server's routes so that a route without a side is reported up front.
 */
#include "host/access_guard.h"

#include "host/scrivana_link_rest_server.h"
#include "host/url_parts.h"
#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/access/bearer_credential.h"
#include "platform/access/secret_hash.h"
#include "platform/text/ascii_text.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace scrivana {

namespace {

using TKind = rest::TCallTarget::TKind;

// One row of the route table; Name is compared ignoring ASCII letter case, and the first row whose
// kind and name both match decides.
struct TRule {
  TKind Kind;
  std::string_view Name;
  TCallerSide Side;
};

// Every call the service answers, by side. Record REST is below, by verb.
constexpr TRule Rules[] = {
    {TKind::Service, "VersionManager.isProtocolVersionSupported", TCallerSide::Open},
    {TKind::Service, "VersionManager.protocolVersion", TCallerSide::Open},
    {TKind::Service, "LocaleManager.AdminLocale", TCallerSide::Open},
    {TKind::Service, "LocaleManager.AdminFallbackLocale", TCallerSide::Open},
    {TKind::Service, "FormManager.GetFp17Spec", TCallerSide::Open},
    {TKind::Endpoint, "NewGUID", TCallerSide::Open},
    {TKind::Endpoint, "static", TCallerSide::Open},

    {TKind::Service, "SessionManager.create", TCallerSide::Client},
    {TKind::Service, "SessionManager.delete", TCallerSide::Client},
    {TKind::Service, "SessionManager.BindDevice", TCallerSide::Client},
    {TKind::Service, "SessionManager.UnBindDevice", TCallerSide::Client},
    {TKind::Service, "SessionManager.GetData", TCallerSide::Client},
    {TKind::Service, "SessionManager.GetSignedPDF", TCallerSide::Client},
    {TKind::Service, "SessionManager.GetAuditTrail", TCallerSide::Client},
    {TKind::Service, "SessionManager.GetAuditReport", TCallerSide::Client},
    {TKind::Service, "ContentManager.AddForm", TCallerSide::Client},
    {TKind::Service, "ContentManager.AddPDFToSign", TCallerSide::Client},
    {TKind::Service, "DeviceManager.Pair", TCallerSide::Client},
    {TKind::Service, "DeviceManager.PairNoPass", TCallerSide::Client},
    {TKind::Service, "DeviceManager.getInstanceGUID", TCallerSide::Client},
    {TKind::Endpoint, "contentFile", TCallerSide::Client},
    {TKind::Endpoint, "definitionFile", TCallerSide::Client},

    {TKind::Service, "SessionManager.PutData", TCallerSide::Device},
    {TKind::Service, "FormManager.Save", TCallerSide::Device},
    {TKind::Service, "DocumentManager.GetPage", TCallerSide::Device},
    {TKind::Endpoint, "signPDF", TCallerSide::Device},
    {TKind::Endpoint, "signedPDF", TCallerSide::Device},
    {TKind::Endpoint, "publication", TCallerSide::Device},

    // The tablet reads its own session and form PDFs; the practice reads them by device too.
    {TKind::Service, "SessionManager.GetSession", TCallerSide::ClientOrDevice},
    {TKind::Service, "SessionManager.Patients", TCallerSide::ClientOrDevice},
    {TKind::Service, "FormManager.GetPDF", TCallerSide::ClientOrDevice},
    {TKind::Service, "FormManager.GetSignedPDF", TCallerSide::ClientOrDevice},
    // A device only in the session form, for the session it is bound to (SessionArgumentRoutes).
    {TKind::Endpoint, "DocumentManager.VerifyPDF", TCallerSide::ClientOrDevice},
    // A tablet finds its record before and while it waits to be paired.
    {TKind::Service, "DeviceManager.IntegerId", TCallerSide::ClientOrAnyDevice},
};

// Routes whose device side is the device bound to the session the JSON array body names first
// (by SID), rather than a device the call names.
constexpr std::string_view SessionArgumentRoutes[] = {"DocumentManager.VerifyPDF"};
// Longer bodies are not such an array of a few values.
constexpr std::size_t MaxSessionArgumentBytes = 4096;

constexpr std::string_view DeviceTable = "device";
constexpr std::string_view SessionTable = "contentsession";
constexpr std::string_view DeviceArgument = "DeviceId";
constexpr std::string_view ClientSideName = "client";
constexpr std::string_view DeviceSideName = "device";

// Refusal texts; operator() pairs the first two with 401 and the rest with 403.
constexpr std::string_view NoCredentialText =
    "This call needs \"Authorization: Bearer\" with a practice client's key or the device's "
    "secret";
constexpr std::string_view BadCredentialText = "The credential is no client key or device secret";
constexpr std::string_view ClientsOnlyText = "This call is for practice clients";
constexpr std::string_view DevicesOnlyText = "This call is for devices";
constexpr std::string_view NotPairedText = "The device is not paired yet";
constexpr std::string_view OtherDeviceText = "The call names another device";
constexpr std::string_view OtherSessionText =
    "A device verifies only the PDFs of the session it is bound to";

} // namespace

std::optional<TCallerSide> SideOfRoute(TKind kind, std::string_view name, std::string_view verb,
                                       bool hasRecordId) {
  // Record routes are decided by table and verb alone, never by Rules. For example, POST device is
  // open, GET device/5 is client or any device, and a device list, PUT or DELETE are clients only.
  // Any verb on contentsession is clients only; other tables have no side.
  if (kind == TKind::Record) {
    if (text::EqualsIgnoreCase(name, DeviceTable)) {
      if (verb == "POST")
        return TCallerSide::Open; // registration
      if (verb == "GET" && hasRecordId)
        return TCallerSide::ClientOrAnyDevice;
      return TCallerSide::Client;
    }
    if (text::EqualsIgnoreCase(name, SessionTable))
      return TCallerSide::Client;
    return std::nullopt;
  }
  // Kind must match as well as name, so an endpoint and a service of the same name can carry
  // different sides.
  for (const TRule& rule : Rules)
    if (rule.Kind == kind && text::EqualsIgnoreCase(rule.Name, name))
      return rule.Side;
  return std::nullopt;
}

// Kind None means no Authorization header. Unknown means a header that holds no bearer credential,
// or one that matches no key and no device. The device fields keep their defaults for clients.
struct TAccessGuard::TCaller {
  enum class TKind { None, Unknown, Client, Device } Kind = TKind::None;
  store::TStoreId DeviceId = 0;
  store::TStoreId BoundSession = 0; // the device's session's store ID; 0 when unbound
  bool Paired = false;
  std::string Name; // the key's name or the device's GUID
};

TAccessGuard::TAccessGuard(store::IObjectStore& store, std::filesystem::path clientKeyFile)
    : FStore(store), FClientKeys(std::move(clientKeyFile)) {}

void TAccessGuard::CheckRoutes(const rest::TRestServer& rest) {
  // Each route is looked up as a GET without record ID; for record routes this still finds a side
  // for the device and contentsession tables, so only whether the name has some side is tested.
  // Missing names are joined with ", ".
  std::string missing;
  for (const auto& [kind, name] : rest.Routes()) {
    if (!SideOfRoute(kind, name, "GET", false)) {
      missing += missing.empty() ? "" : ", ";
      missing += name;
    }
  }
  if (!missing.empty())
    throw std::logic_error("access control has no side for: " + missing);
}

TAccessGuard::TCaller TAccessGuard::Identify(const http::THttpRequest& request) const {
  TCaller caller;
  const std::string_view header = request.Header("Authorization");
  // A missing header stays None, which operator() answers with the missing-credential text rather
  // than the bad-credential one.
  if (header.empty())
    return caller;
  caller.Kind = TCaller::TKind::Unknown;
  const std::optional<std::string_view> credential = access::ReadBearerCredential(header);
  if (!credential)
    return caller;
  // Client keys come first: the device table is searched only when no client key matches the
  // credential.
  if (std::optional<std::string> name = FClientKeys.Match(*credential)) {
    caller.Kind = TCaller::TKind::Client;
    caller.Name = std::move(*name);
    return caller;
  }
  const auto device = FStore.FindFirst(TSQLDevice::TableName, "deviceSecretHash",
                                       nlohmann::json(access::SecretDigest(*credential)));
  if (!device)
    return caller;
  caller.Kind = TCaller::TKind::Device;
  caller.DeviceId = device->Id;
  const auto paired = device->Fields.find("paired");
  // Pairing counts only when the field is a JSON true; a missing field, the string "true" or a
  // number all leave the device unpaired.
  caller.Paired = paired != device->Fields.end() && paired->is_boolean() && paired->get<bool>();
  const auto bound = device->Fields.find("SID");
  // SID here is the bound session's store ID, not its session number; any other type leaves 0,
  // meaning unbound.
  if (bound != device->Fields.end() && bound->is_number_integer())
    caller.BoundSession = bound->get<store::TStoreId>();
  const auto guid = device->Fields.find("GUID");
  if (guid != device->Fields.end() && guid->is_string())
    caller.Name = guid->get<std::string>();
  return caller;
}

void TAccessGuard::Name(const TCaller& caller, rest::TCallContext& call) {
  // Callers of kind None or Unknown leave the call context's side and name as they were.
  if (caller.Kind == TCaller::TKind::Client) {
    call.CallerSide = std::string(ClientSideName);
    call.CallerName = caller.Name;
  } else if (caller.Kind == TCaller::TKind::Device) {
    call.CallerSide = std::string(DeviceSideName);
    call.CallerName = caller.Name;
  }
}

store::TStoreId TAccessGuard::NamedSession(const http::THttpRequest& request) const {
  // Checked before parsing, so an oversized body names no session without reaching the JSON
  // parser.
  if (request.Body.size() > MaxSessionArgumentBytes)
    return 0;
  // Parsing without exceptions yields a discarded value on bad JSON, which fails the array test.
  // For example, the body [17, "x"] finds the session whose SID is 17 and returns that record's
  // store ID, which is comparable with a device's bound session.
  const nlohmann::json args = nlohmann::json::parse(request.Body, nullptr, false);
  if (!args.is_array() || args.empty() || !args[0].is_number_unsigned())
    return 0;
  const auto session =
      FStore.FindFirst(TSQLContentSession::TableName, "SID", nlohmann::json(args[0]));
  return session ? session->Id : 0;
}

store::TStoreId TAccessGuard::NamedDevice(const http::THttpRequest& request,
                                          const rest::TCallTarget& target) const {
  std::string guid;
  switch (target.Kind) {
  // A record route's ID is taken as the device's store ID itself, with no lookup by GUID.
  case TKind::Record:
    return target.RecordId.value_or(0);
  case TKind::Service:
    if (!target.Params || !target.Inputs)
      return 0;
    // The first DeviceId parameter with a string input wins; parameters and inputs are paired by
    // position, up to the shorter of the two lists.
    for (std::size_t i = 0; i < target.Params->size() && i < target.Inputs->size(); ++i)
      if (text::EqualsIgnoreCase((*target.Params)[i].Name, DeviceArgument) &&
          (*target.Inputs)[i].is_string()) {
        guid = (*target.Inputs)[i].get<std::string>();
        break;
      }
    break;
  case TKind::Endpoint:
    if (const auto parts = MatchSegment(request.Path(), TScrivanaLinkRestServer::Root, target.Name))
      guid = TUrlPartReader(*parts).DeviceIdPart();
    break;
  }
  // An empty GUID names no device; otherwise the GUID must belong to a registered device to give a
  // nonzero result.
  if (guid.empty())
    return 0;
  const auto device = FStore.FindFirst(TSQLDevice::TableName, "GUID", nlohmann::json(guid));
  return device ? device->Id : 0;
}

std::optional<rest::TRefusal> TAccessGuard::operator()(const http::THttpRequest& request,
                                                       const rest::TCallTarget& target,
                                                       rest::TCallContext& call) const {
  const std::optional<TCallerSide> side =
      SideOfRoute(target.Kind, target.Name, request.Method, target.RecordId.has_value());
  // On open routes identification only names the caller; an unknown or malformed credential is not
  // refused here.
  if (side == TCallerSide::Open) {
    // An open call names who made it when the credential says so; without one it stays "open".
    const TCaller caller = Identify(request);
    Name(caller, call);
    return std::nullopt;
  }
  const TCaller caller = Identify(request);
  Name(caller, call);
  if (caller.Kind == TCaller::TKind::None)
    return rest::TRefusal{401, std::string(NoCredentialText)};
  if (caller.Kind == TCaller::TKind::Unknown)
    return rest::TRefusal{401, std::string(BadCredentialText)};
  // A route with no side is refused only after the credential checks. Without a valid credential
  // it answers 401; with one it answers 403, clients included.
  if (!side)
    return rest::TRefusal{403, std::string(ClientsOnlyText)};
  const bool clientsToo = *side != TCallerSide::Device;
  if (caller.Kind == TCaller::TKind::Client)
    return clientsToo ? std::nullopt
                      : std::optional(rest::TRefusal{403, std::string(DevicesOnlyText)});
  // From here the caller is a device. Client-only routes are refused, and every other side goes on
  // to the identity check.
  if (*side == TCallerSide::Client)
    return rest::TRefusal{403, std::string(ClientsOnlyText)};
  const bool sessionArgument =
      target.Kind == TKind::Endpoint &&
      std::any_of(
          std::begin(SessionArgumentRoutes), std::end(SessionArgumentRoutes),
          [&](std::string_view route) { return text::EqualsIgnoreCase(route, target.Name); });
  if (sessionArgument) {
    // A device bound to no session (BoundSession 0) is refused outright, so a body naming no
    // session, which also gives 0, cannot match it.
    if (caller.BoundSession == 0 || NamedSession(request) != caller.BoundSession)
      return rest::TRefusal{403, std::string(OtherSessionText)};
  } else if (NamedDevice(request, target) != caller.DeviceId)
    return rest::TRefusal{403, std::string(OtherDeviceText)};
  // Pairing is checked last, so an unpaired device calling for another device gets the
  // other-device text; ClientOrAnyDevice routes skip this check.
  if (!caller.Paired && *side != TCallerSide::ClientOrAnyDevice)
    return rest::TRefusal{403, std::string(NotPairedText)};
  return std::nullopt;
}

} // namespace scrivana
