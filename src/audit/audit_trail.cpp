/*
 * Keeps a hash-chained event trail per session in the object store, as one trail record (last seq,
 * head hash, start and deletion times) plus one event record per seq keyed "<sid>/<seq>". Append
 * takes the session's store-wide lock, sets the new event's prev to the current head, hashes its
 * canonical text, then writes event and moved head in one Put. Read loads events 1..seq under the
 * same lock, re-sorts their members and has CheckChain verify seq, sid, prev, hash and head after
 * the lock is released. MarkDeleted stamps the time that Prune compares with the retention cutoff,
 * and Report signs what Read answers.
 */
#include "audit/audit_trail.h"

#include "audit/audit_report.h"
#include "platform/crypto/digest.h"
#include "platform/rest/call_context.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace scrivana::audit {

namespace {

using json = nlohmann::json;
using TTime = std::chrono::system_clock::time_point;

constexpr char SidMember[] = "sid";
constexpr char SeqMember[] = "seq";
constexpr char HeadMember[] = "head";
constexpr char StartedMember[] = "started";
constexpr char DeletedMember[] = "deleted";
constexpr char KeyMember[] = "key";
constexpr char EventMember[] = "event";
constexpr char HashMember[] = "hash";
constexpr char PrevMember[] = "prev";

// Sid 7 and seq 3 give "7/3"; Append, Prune and Read all find event records through this key.
std::string EventKey(std::uint32_t sid, std::int64_t seq) {
  return std::to_string(sid) + "/" + std::to_string(seq);
}

// Orders the members of every object by their bytes: json (std::map) does, ordered_json does not.
json Sorted(const nlohmann::ordered_json& value) {
  // Read needs this: Append hashed a json, so Read's events must dump with the same member order
  // for EventHash to give the same text.
  return json::parse(value.dump());
}

// Reads the leading "YYYY-MM-DDTHH:MM:SS" that UtcText writes, dropping milliseconds and "Z"; text
// that does not yield all six numbers, such as the "deleted" of a trail not yet marked, gives
// nullopt.
std::optional<TTime> ParseUtc(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(std::string(text).c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour,
                  &minute, &second) != 6)
    return std::nullopt;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the parts as UTC, matching the "Z" UtcText writes; mktime would apply the local
  // zone.
  return std::chrono::system_clock::from_time_t(timegm(&parts));
}

} // namespace

std::vector<store::TTableDef> AuditTables() {
  // Events are written once and read back only with their trail: the file store keeps them on
  // disk rather than in memory.
  return {{std::string(TrailTable), {SidMember}}, {std::string(EventTable), {KeyMember}, true}};
}

std::string Sha256Hex(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  const std::string digest = crypto::Sha256(bytes);
  std::string text;
  text.reserve(digest.size() * 2);
  // High nibble first, so byte 0xA7 gives "a" then "7"; a 32-byte digest yields 64 digits, the
  // length of ChainStart.
  for (const unsigned char byte : digest) {
    text += Digits[byte >> 4];
    text += Digits[byte & 15];
  }
  return text;
}

std::string CanonicalText(const json& event) {
  // A copy, so the caller's event keeps its hash; dropping it makes an already hashed event give
  // the same text it was hashed from.
  json copy = event;
  if (copy.is_object())
    copy.erase(HashMember);
  // No indent and no spaces; ensure_ascii false keeps non-ASCII as UTF-8; the strict handler
  // throws on invalid UTF-8 instead of replacing bytes.
  return copy.dump(-1, ' ', false, json::error_handler_t::strict);
}

std::string EventHash(const json& event) {
  return Sha256Hex(CanonicalText(event));
}

std::optional<TChainBreak> CheckChain(const json& events, std::optional<std::uint32_t> sid,
                                      std::optional<std::string_view> head) {
  if (!events.is_array())
    return TChainBreak{0, 0, "the events are not a JSON array"};
  std::string previous(ChainStart);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json& event = events[i];
    // Preset to the expected place: index 2 must carry seq 3. With seqs 1, 2, 4 the check stops at
    // Index 2, Seq 3, reason "its seq is 4".
    TChainBreak broken{i, static_cast<std::int64_t>(i + 1), {}};
    if (!event.is_object()) {
      broken.Reason = "not a JSON object";
      return broken;
    }
    const auto seq = event.find(SeqMember);
    const auto hash = event.find(HashMember);
    const auto prev = event.find(PrevMember);
    // The tests run in this order, so only the first failing condition of an event is reported.
    if (seq == event.end() || !seq->is_number_integer() || *seq != broken.Seq)
      broken.Reason = "its seq is " + (seq == event.end() ? std::string("missing") : seq->dump()) +
                      " (an event is missing, repeated or out of order)";
    else if (sid && (!event.contains(SidMember) || event[SidMember] != *sid))
      broken.Reason = "it belongs to another session";
    else if (prev == event.end() || !prev->is_string() || prev->get<std::string>() != previous)
      broken.Reason = "prev is not the hash of the event before it";
    else if (hash == event.end() || !hash->is_string() ||
             hash->get<std::string>() != EventHash(event))
      broken.Reason = "hash does not match the event's content (it was changed)";
    if (!broken.Reason.empty())
      return broken;
    // Reached only when every test passed, so hash exists and is a string here.
    previous = hash->get<std::string>();
  }
  // Checked after all events fit. An empty array passes only when head equals ChainStart;
  // otherwise it breaks at Index 0, Seq 0.
  if (head && *head != previous)
    return TChainBreak{events.size(), static_cast<std::int64_t>(events.size()),
                       "the trail's head is not the hash of its last event (events were removed "
                       "from its end)"};
  return std::nullopt;
}

EAuditTrailBroken::EAuditTrailBroken(std::uint32_t sid, const TChainBreak& broken)
    : EServiceError("EAuditTrailBroken", "The audit trail of session " + std::to_string(sid) +
                                             " does not hold together at event " +
                                             std::to_string(broken.Seq) + ": " + broken.Reason),
      FBreak(broken) {}

ENoAuditTrail::ENoAuditTrail(std::uint32_t sid)
    : EServiceError("ENoAuditTrail", "There is no audit trail for session " + std::to_string(sid)) {
}

// FStore and FLocks are references, so the store must outlive this trail.
TAuditTrail::TAuditTrail(store::IObjectStore& store, TAuditSettings settings, TClock clock)
    : FStore(store), FSettings(settings), FClock(std::move(clock)),
      FLocks(store.RecordLocks(TrailTable)) {}

TTime TAuditTrail::Now() const {
  // A clock given at construction replaces the system clock for every timestamp and for Prune's
  // cutoff.
  return FClock ? FClock() : std::chrono::system_clock::now();
}

std::string TAuditTrail::UtcText(TTime time) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  long rest = static_cast<long>(millis % 1000);
  // Before the epoch the remainder is negative: millis -1 gives seconds 0, rest -1, corrected to
  // 1969-12-31T23:59:59.999Z.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, rest);
  return text;
}

TActor TAuditTrail::CurrentActor() {
  // Outside a call this answers a default TActor, whose side and name are "open".
  if (const rest::TCallContext* call = rest::CurrentCall())
    return ActorOf(*call);
  return TActor();
}

TActor TAuditTrail::ActorOf(const rest::TCallContext& call) {
  TActor actor;
  actor.Side = call.CallerSide;
  actor.Name = call.CallerName;
  actor.Peer = call.Peer;
  actor.ForwardedFor = call.ForwardedFor;
  actor.UserAgent = call.UserAgent;
  return actor;
}

json TAuditTrail::Append(std::uint32_t sid, const TAuditEvent& event, const TActor& actor) {
  if (!FRecording)
    return nullptr;
  // Held until the Put, so two appends to one session cannot read the same head and both take the
  // next seq.
  const store::TKeyedMutex::TLock lock = FLocks.Lock(sid);
  const TTime now = Now();
  std::optional<store::TStoredRecord> trail = FStore.FindFirst(TrailTable, SidMember, sid);
  // The first append starts the trail at seq 0 with head ChainStart, so its event gets seq 1 and
  // prev ChainStart, as CheckChain expects.
  if (!trail) {
    store::TRecord fields;
    fields[SidMember] = sid;
    fields[SeqMember] = 0;
    fields[HeadMember] = ChainStart;
    fields[StartedMember] = UtcText(now);
    fields[DeletedMember] = "";
    trail = store::TStoredRecord{FStore.Add(TrailTable, fields), fields};
  }
  // A trail at seq 4 gives this event seq 5.
  const std::int64_t seq = trail->Fields.value(SeqMember, std::int64_t{0}) + 1;

  // Details that are not an object are dropped; the members set below overwrite any Details member
  // of the same name.
  json stored = event.Details.is_object() ? event.Details : json::object();
  stored[SeqMember] = seq;
  stored["time"] = UtcText(now);
  stored[EventMember] = event.Event;
  stored[SidMember] = sid;
  stored["side"] = actor.Side;
  stored["actor"] = actor.Name;
  stored["peer"] = actor.Peer;
  // Left out when empty, so the hash covers forwardedFor only when it is present.
  if (!actor.ForwardedFor.empty())
    stored["forwardedFor"] = actor.ForwardedFor;
  stored["userAgent"] = actor.UserAgent;
  stored["outcome"] = event.Outcome;
  stored[PrevMember] = trail->Fields.value(HeadMember, std::string(ChainStart));
  // Set last: EventHash ignores the hash member, and stored is a json, so its members dump in
  // sorted order.
  stored[HashMember] = EventHash(stored);

  store::TRecord record;
  record[KeyMember] = EventKey(sid, seq);
  record[EventMember] = stored;
  // The head moves only once its event is stored: a crash between the two leaves an event past
  // the head, never acknowledged, which this append replaces under the same key.
  // Both go in one write of the store (one sync); a crash inside it can keep only the event.
  const auto stale = FStore.FindFirst(EventTable, KeyMember, record[KeyMember]);
  trail->Fields[SeqMember] = seq;
  trail->Fields[HeadMember] = stored[HashMember];
  std::vector<store::IObjectStore::TPut> puts;
  // An id of 0 is passed when no record holds this key yet.
  puts.push_back({std::string(EventTable), stale ? stale->Id : 0, std::move(record)});
  puts.push_back({std::string(TrailTable), trail->Id, trail->Fields});
  // A false answer from Put is raised as a runtime_error; nothing is retried.
  if (!FStore.Put(std::move(puts)))
    throw std::runtime_error("the audit trail of session " + std::to_string(sid) + " is gone");
  return stored;
}

void TAuditTrail::MarkDeleted(std::uint32_t sid) {
  if (!FRecording)
    return;
  const store::TKeyedMutex::TLock lock = FLocks.Lock(sid);
  std::optional<store::TStoredRecord> trail = FStore.FindFirst(TrailTable, SidMember, sid);
  if (!trail)
    return;
  // Marking again moves the time forward and restarts the retention period.
  trail->Fields[DeletedMember] = UtcText(Now());
  FStore.Update(TrailTable, trail->Id, trail->Fields);
}

std::size_t TAuditTrail::Prune() {
  // With the default 3650 days, only trails deleted more than 3650 × 24 hours before now are
  // removed.
  const TTime cutoff = Now() - std::chrono::hours(24) * FSettings.RetentionDays;
  std::size_t pruned = 0;
  for (const store::TStoredRecord& trail : FStore.List(TrailTable)) {
    const std::string deleted = trail.Fields.value(DeletedMember, std::string());
    const std::optional<TTime> when = ParseUtc(deleted);
    // A trail deleted exactly at the cutoff is removed; trails with no parseable deletion time are
    // kept.
    if (!when || *when > cutoff)
      continue;
    const auto sid = trail.Fields.value(SidMember, std::uint32_t{0});
    // Taken per trail after List, so an append running meanwhile finishes before its events are
    // deleted.
    const store::TKeyedMutex::TLock lock = FLocks.Lock(sid);
    const std::int64_t last = trail.Fields.value(SeqMember, std::int64_t{0});
    // Past the head too: an event a crash left beyond it.
    for (std::int64_t seq = 1; seq <= last + 1; ++seq)
      while (const auto event = FStore.FindFirst(EventTable, KeyMember, EventKey(sid, seq)))
        FStore.Delete(EventTable, event->Id);
    FStore.Delete(TrailTable, trail.Id);
    ++pruned;
  }
  return pruned;
}

nlohmann::ordered_json TAuditTrail::Read(std::uint32_t sid) const {
  std::optional<store::TStoredRecord> trail;
  json events = json::array();
  {
    const store::TKeyedMutex::TLock lock = FLocks.Lock(sid);
    trail = FStore.FindFirst(TrailTable, SidMember, sid);
    if (!trail)
      throw ENoAuditTrail(sid);
    const std::int64_t last = trail->Fields.value(SeqMember, std::int64_t{0});
    for (std::int64_t seq = 1; seq <= last; ++seq) {
      const auto record = FStore.FindFirst(EventTable, KeyMember, EventKey(sid, seq));
      if (!record) {
        // A gap below seq is reported at once, before any hash is checked: seq 3 missing gives
        // Index 2, Seq 3.
        TChainBreak missing{static_cast<std::size_t>(seq - 1), seq, "the event is missing"};
        throw EAuditTrailBroken(sid, missing);
      }
      events.push_back(Sorted(record->Fields.value(EventMember, nlohmann::ordered_json())));
    }
  }
  const std::string head = trail->Fields.value(HeadMember, std::string());
  if (const std::optional<TChainBreak> broken = CheckChain(events, sid, head))
    throw EAuditTrailBroken(sid, *broken);
  // ordered_json keeps the members in insertion order: sid, started, deleted, head, events.
  nlohmann::ordered_json answer;
  answer[SidMember] = sid;
  answer[StartedMember] = trail->Fields.value(StartedMember, std::string());
  answer[DeletedMember] = trail->Fields.value(DeletedMember, std::string());
  answer[HeadMember] = head;
  answer["events"] = std::move(events);
  return answer;
}

std::string TAuditTrail::Report(std::uint32_t sid) const {
  // Read's exceptions leave before anything is signed.
  return SignedAuditReport(Read(sid), FSettings.ReportSigning);
}

} // namespace scrivana::audit
