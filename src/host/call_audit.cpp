/*
 * Writes audit trail events after each REST call, filing each one under the session number the
 * call concerns. SessionOf derives that number from the call's SID or DeviceId argument, its
 * record ID or its URL part. For a device it goes to the bound session's store ID and then to that
 * session's SID. Refused and failed calls are recorded when a session is found, with repeated
 * refusals thinned by FRefusals. Successful reads of contentsession records are recorded as data
 * reads.
 */
#include "host/call_audit.h"

#include "host/scrivana_link_rest_server.h"
#include "host/url_parts.h"
#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/store/commit_scope.h"
#include "platform/text/ascii_text.h"

#include <string_view>

namespace scrivana {

namespace {

using TKind = rest::TCallTarget::TKind;

constexpr std::string_view SessionTable = "contentsession";
constexpr std::string_view DeviceTable = "device";
constexpr std::string_view SidArgument = "SID";
constexpr std::string_view DeviceArgument = "DeviceId";
constexpr std::string_view SidMember = "SID";
constexpr std::string_view GuidMember = "GUID";

// The endpoints whose first URL part is a session number, and those whose first is a device id.
constexpr std::string_view SidEndpoints[] = {"contentFile"};
// Names are compared ignoring letter case by IsOneOf; an endpoint in neither list yields no
// session.
constexpr std::string_view DeviceEndpoints[] = {"signPDF", "signedPDF", "publication"};

bool IsOneOf(std::string_view name, const auto& names) {
  for (const std::string_view candidate : names)
    if (text::EqualsIgnoreCase(candidate, name))
      return true;
  return false;
}

} // namespace

TCallAudit::TCallAudit(store::IObjectStore& store, std::shared_ptr<audit::TAuditTrail> trail,
                       std::chrono::seconds refusalWindow)
    : FStore(store), FTrail(std::move(trail)), FRefusals(refusalWindow) {}

std::optional<std::uint32_t> TCallAudit::SessionOfRecord(store::TStoreId id) const {
  // Store IDs at or below zero name no record, so no lookup is made.
  if (id <= 0)
    return std::nullopt;
  const std::optional<store::TRecord> session = FStore.Get(TSQLContentSession::TableName, id);
  if (!session)
    return std::nullopt;
  const auto sid = session->find(SidMember);
  // The session's SID counts only as a non-negative JSON integer.
  if (sid == session->end() || !sid->is_number_unsigned())
    return std::nullopt;
  return sid->get<std::uint32_t>();
}

std::optional<std::uint32_t>
TCallAudit::SessionOfDevice(std::optional<store::TRecord> device) const {
  if (!device)
    return std::nullopt;
  const auto session = device->find(SidMember);
  // A device's SID field holds its session's store ID, which is resolved here to that session's
  // SID number; a device without an integer SID is unbound and gives nothing.
  if (session == device->end() || !session->is_number_integer())
    return std::nullopt;
  return SessionOfRecord(session->get<store::TStoreId>());
}

std::optional<std::uint32_t> TCallAudit::SessionOf(const http::THttpRequest& request,
                                                   const rest::TCallTarget& target) const {
  const auto deviceByGuid = [this](const std::string& guid) -> std::optional<std::uint32_t> {
    if (guid.empty())
      return std::nullopt;
    auto found = FStore.FindFirst(TSQLDevice::TableName, GuidMember, nlohmann::json(guid));
    return SessionOfDevice(found ? std::optional(std::move(found->Fields)) : std::nullopt);
  };
  // A number taken from the call counts only when it is nonzero and some session carries it, so no
  // event is filed under a session number that does not exist.
  const auto existing = [this](std::uint32_t sid) -> std::optional<std::uint32_t> {
    if (sid == 0 || !FStore.FindFirst(TSQLContentSession::TableName, SidMember, sid))
      return std::nullopt;
    return sid;
  };
  switch (target.Kind) {
  case TKind::Service:
    if (!target.Params || !target.Inputs)
      return std::nullopt;
    // The first SID or DeviceId argument with a usable value decides. A SID above 32 bits is
    // skipped rather than cut: for example, 4294967296 moves the scan on to later parameters.
    for (std::size_t i = 0; i < target.Params->size() && i < target.Inputs->size(); ++i) {
      const std::string& name = (*target.Params)[i].Name;
      const nlohmann::json& value = (*target.Inputs)[i];
      if (text::EqualsIgnoreCase(name, SidArgument) && value.is_number_unsigned() &&
          value.get<std::uint64_t>() <= UINT32_MAX)
        return existing(value.get<std::uint32_t>());
      if (text::EqualsIgnoreCase(name, DeviceArgument) && value.is_string())
        return deviceByGuid(value.get<std::string>());
    }
    return std::nullopt;
  case TKind::Record:
    if (!target.RecordId)
      return std::nullopt;
    if (text::EqualsIgnoreCase(target.Name, SessionTable))
      return SessionOfRecord(*target.RecordId);
    if (text::EqualsIgnoreCase(target.Name, DeviceTable))
      return SessionOfDevice(FStore.Get(TSQLDevice::TableName, *target.RecordId));
    return std::nullopt;
  case TKind::Endpoint: {
    const auto parts = MatchSegment(request.Path(), TScrivanaLinkRestServer::Root, target.Name);
    if (!parts)
      return std::nullopt;
    TUrlPartReader reader(*parts);
    if (IsOneOf(target.Name, SidEndpoints))
      return existing(reader.NumberPart());
    if (IsOneOf(target.Name, DeviceEndpoints))
      return deviceByGuid(reader.DeviceIdPart());
    return std::nullopt;
  }
  }
  return std::nullopt;
}

void TCallAudit::operator()(const http::THttpRequest& request, const rest::TCallTarget& target,
                            const rest::TCallContext& call,
                            const rest::TCallOutcome& outcome) const {
  if (!FTrail || !FTrail->Recording())
    return;
  const audit::TActor actor = audit::TAuditTrail::ActorOf(call);
  // Every event of this call reaches the disk with one sync per store before the answer.
  store::TCommitScope commit;
  // Status 400 and above counts as failed even when the call was let through.
  if (outcome.Refused || outcome.Status >= 400) {
    const std::optional<std::uint32_t> sid = SessionOf(request, target);
    // A refusal or failure that concerns no existing session is not recorded, since each event is
    // filed under a session.
    if (!sid)
      return;
    std::uint64_t omitted = 0;
    if (outcome.Refused) {
      // Refusals are thinned per peer and forwarded-for address, session and status. Admit returns
      // nothing to suppress this refusal, or else the count of refusals left out before it, which
      // is reported as omitted when nonzero.
      const std::optional<std::uint64_t> admitted =
          FRefusals.Admit(actor.Peer + ' ' + actor.ForwardedFor, *sid, outcome.Status);
      if (!admitted)
        return;
      omitted = *admitted;
    }
    audit::TAuditEvent event{outcome.Refused ? audit::events::CallRefused
                                             : audit::events::CallFailed,
                             {{"call", target.Name}, {"status", outcome.Status}},
                             outcome.Refused ? "refused" : "error"};
    if (!outcome.ErrorClass.empty())
      event.Details["error"] = outcome.ErrorClass;
    if (omitted != 0)
      event.Details["omitted"] = omitted;
    FTrail->Append(*sid, event, actor);
  } else if (target.Kind == TKind::Record && request.Method == "GET" &&
             text::EqualsIgnoreCase(target.Name, SessionTable)) {
    // Only successful GETs of contentsession records count as reads. A GET with an ID logs for
    // that session; a list logs one event for each listed session that has a SID.
    const audit::TAuditEvent event{audit::events::DataRead, {{"what", "record"}}};
    if (target.RecordId) {
      if (const std::optional<std::uint32_t> sid = SessionOfRecord(*target.RecordId))
        FTrail->Append(*sid, event, actor);
    } else {
      // The list hands out every session's record.
      for (const store::TStoredRecord& session : FStore.List(TSQLContentSession::TableName))
        if (const std::optional<std::uint32_t> sid = SessionOfRecord(session.Id))
          FTrail->Append(*sid, event, actor);
    }
  }
  commit.Commit();
}

} // namespace scrivana
