#pragma once

#include "platform/errors/service_error.h"
#include "platform/rest/call_context.h"
#include "platform/store/keyed_mutex.h"
#include "platform/store/object_store.h"
#include "signing/signing_credentials.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::audit {

// The names of the events a trail holds.
namespace events {
inline constexpr std::string_view SessionCreated = "session.created";
inline constexpr std::string_view ContentAdded = "content.added";
inline constexpr std::string_view DeviceBound = "device.bound";
inline constexpr std::string_view PublicationWritten = "publication.written";
inline constexpr std::string_view FormDataPosted = "formdata.posted";
inline constexpr std::string_view FormSaved = "form.saved";
inline constexpr std::string_view PageViewed = "page.viewed";
inline constexpr std::string_view DocumentSigned = "document.signed";
inline constexpr std::string_view SignedPdfStored = "signedpdf.stored";
inline constexpr std::string_view DataRead = "data.read";
inline constexpr std::string_view DeviceUnbound = "device.unbound";
inline constexpr std::string_view SessionDeleted = "session.deleted";
inline constexpr std::string_view CallRefused = "call.refused";
inline constexpr std::string_view CallFailed = "call.failed";
} // namespace events

// The store tables of the trails: one record per session number ("sid", indexed) with the chain's
// head, and one record per event ("key" = "<sid>/<seq>", indexed) holding the event object.
inline constexpr std::string_view TrailTable = "AuditTrail";
inline constexpr std::string_view EventTable = "AuditEvent";
std::vector<store::TTableDef> AuditTables();

// The "prev" of a trail's first event.
inline constexpr std::string_view ChainStart =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The text an event's hash is taken over: the event object without its "hash" member, members
// sorted by their UTF-8 bytes at every depth, no white space, strings as JSON writes them with
// non-ASCII letters as UTF-8 (only quote, backslash and control characters escaped), integers
// in decimal.
std::string CanonicalText(const nlohmann::json& event);
// Lowercase hexadecimal SHA-256 of CanonicalText(event).
std::string EventHash(const nlohmann::json& event);
// Lowercase hexadecimal SHA-256 of bytes.
std::string Sha256Hex(std::string_view bytes);

// Where a chain of events stops holding together.
struct TChainBreak {
  std::size_t Index = 0; // position in the list, from 0
  std::int64_t Seq = 0;  // the place in the chain the event stands at: Index + 1
  std::string Reason;    // one line
};

// Checks events (in order) against each other: seq counts from 1, each "prev" is the previous
// event's "hash" (ChainStart for the first), each "hash" is EventHash of its event, every event
// names sid when sid is given. head, when given, must be the last hash. The first event that does
// not fit, or nothing.
std::optional<TChainBreak> CheckChain(const nlohmann::json& events,
                                      std::optional<std::uint32_t> sid = std::nullopt,
                                      std::optional<std::string_view> head = std::nullopt);

// A trail that does not hold together: names the first event that does not fit.
class EAuditTrailBroken : public EServiceError {
public:
  EAuditTrailBroken(std::uint32_t sid, const TChainBreak& broken);
  const TChainBreak& Break() const { return FBreak; }

private:
  TChainBreak FBreak;
};

// No trail for that session number.
class ENoAuditTrail : public EServiceError {
public:
  explicit ENoAuditTrail(std::uint32_t sid);
};

// Who made the call an event records and from where.
struct TActor {
  std::string Side = "open";
  std::string Name = "open";
  std::string Peer;
  std::string ForwardedFor;
  std::string UserAgent;
};

// An event before it is chained: its name, outcome and the members that describe it (file
// hashes, field names, ...). Never patient names or form values.
struct TAuditEvent {
  std::string_view Event;
  nlohmann::json Details = nlohmann::json::object();
  std::string Outcome = "ok";
};

struct TAuditSettings {
  std::int64_t RetentionDays = 3650; // a deleted session's trail is kept this long
  TSigningSettings ReportSigning;    // the certificate the evidence report is signed with
};

// The tamper-evident trails of the sessions, kept in the object store. Append writes one event
// and the new head, each durable when the store's call returns, so an answered call's events
// survive a crash. Events are read back from the store when a trail is read; none is kept here.
// Safe from any thread: appends to one session run one at a time, in the order they take its
// lock here.
class TAuditTrail {
public:
  using TClock = std::function<std::chrono::system_clock::time_point()>;

  TAuditTrail(store::IObjectStore& store, TAuditSettings settings, TClock clock = nullptr);

  // Off, Append and MarkDeleted write nothing (a deployment that keeps no trail, benchmarks);
  // on by default. Set before the first call.
  void SetRecording(bool recording) { FRecording = recording; }
  bool Recording() const { return FRecording; }

  // Appends event to the trail of session sid (starting it when there is none) as actor;
  // answers the event as stored (null when recording is off). A session number given again
  // continues its trail.
  nlohmann::json Append(std::uint32_t sid, const TAuditEvent& event, const TActor& actor);
  // The actor of the call this thread serves (rest::CurrentCall()), "open" outside a call.
  static TActor CurrentActor();
  static TActor ActorOf(const rest::TCallContext& call);

  // Marks the trail as the one of a deleted session: kept for RetentionDays from now.
  void MarkDeleted(std::uint32_t sid);
  // Removes the trails whose session was deleted more than RetentionDays ago; answers how many.
  std::size_t Prune();

  // {"sid":..,"head":"..","deleted":"..","events":[...]}, read from the store and checked:
  // ENoAuditTrail when there is none, EAuditTrailBroken naming the first event that does not fit.
  nlohmann::ordered_json Read(std::uint32_t sid) const;

  // The evidence report of the trail (audit_report.h), signed with ReportSigning. Throws as Read
  // does, and ESigningError when the certificate does not load.
  std::string Report(std::uint32_t sid) const;

  // UTC, ISO 8601 with milliseconds: "2026-12-17T10:18:44.123Z".
  static std::string UtcText(std::chrono::system_clock::time_point time);

private:
  std::chrono::system_clock::time_point Now() const;

  store::IObjectStore& FStore;
  TAuditSettings FSettings;
  TClock FClock;
  bool FRecording = true;
  // By session number; the store's, so that appends from every instance on one database take
  // turns.
  store::IRecordLocks& FLocks;
};

} // namespace scrivana::audit
