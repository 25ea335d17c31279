/*
 * Checks the audit trail kept in an object store. Each session's events form a hash chain: every
 * event carries its seq, the caller's details, the previous event's hash and a SHA-256 of its own
 * canonical text. The fixture builds a store on a temporary file and a trail whose clock reads
 * FNow, so tests move time by adding to FNow; AppendSample gives session 7 three events and
 * session 8 one. Reading a trail checks the chain and throws EAuditTrailBroken naming the first
 * bad event, CheckChain reports the same for a plain array, and Prune drops the trails of deleted
 * sessions once the retention days have passed.
 */
#include "audit/audit_trail.h"
#include "platform/rest/call_context.h"
#include "platform/store/object_store.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <string>

namespace scrivana::audit {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The documented encoding, written here from its description rather than taken from the trail:
// the event without "hash", members sorted, no white space, UTF-8; SHA-256 in lowercase hex.
std::string IndependentHash(const json& event) {
  // Copying first leaves the caller's event and its hash untouched. nlohmann::json keeps members
  // in sorted order, and dump() with no indent writes no white space, which gives the sorted,
  // compact text the hash covers.
  json copy = event;
  copy.erase("hash");
  const std::string text = copy.dump();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  // Three bytes hold two hex digits and the zero that snprintf always writes, so each byte of the
  // 32-byte digest adds exactly two characters, 64 in all.
  char pair[3];
  for (const unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

class AuditTrailTest : public ::testing::Test {
protected:
  // Members are built in declaration order (FFolder, FNow, FStore, FTrail), so the folder exists
  // before the store's path is formed and the store exists before the trail uses it. The lambda
  // reads FNow on every call, so a test moves the trail's clock just by changing FNow.
  AuditTrailTest()
      : FStore(AuditTables(), FFolder / "audit.json"),
        FTrail(FStore, ThirtyDays(), [this] { return FNow; }) {}

  static TAuditSettings ThirtyDays() {
    TAuditSettings settings;
    settings.RetentionDays = 30;
    return settings;
  }

  // Three events of session 7 and one of session 8, as a practice client.
  void AppendSample() {
    const TActor practice{"client", "reception", "10.0.0.5", "", "curl/7.88"};
    // Session 8's event lands between session 7's first and second, yet session 7 still gets seq
    // 1, 2, 3: seqs and chains are counted per session.
    FTrail.Append(7, {events::SessionCreated, {{"patients", {"P-1"}}}}, practice);
    FTrail.Append(8, {events::SessionCreated}, practice);
    FTrail.Append(7, {events::ContentAdded, {{"sha256", std::string(64, 'a')}}}, practice);
    // Only the last event is a second later, so the first two share the start time.
    FNow += 1s;
    FTrail.Append(7, {events::DataRead, {}, "ok"}, practice);
  }

  // The stored event record of session 7 with that seq.
  store::TStoredRecord StoredEvent(int seq) {
    // Event records are keyed "sid/seq"; the dereference assumes the record exists.
    return *FStore.FindFirst(EventTable, "key", "7/" + std::to_string(seq));
  }

  test::TTempFolder FFolder;
  // A whole number of days after the clock's epoch plus 1.5 s. The first events therefore carry
  // the time of day 00:00:01.500, and the one appended after FNow += 1s carries 00:00:02.500.
  std::chrono::system_clock::time_point FNow =
      std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000) + 1500ms;
  store::TObjectStore FStore;
  TAuditTrail FTrail;
};

TEST_F(AuditTrailTest, EventsAreChainedInOrderWithHashesOfTheirCanonicalText) {
  AppendSample();
  const nlohmann::ordered_json trail = FTrail.Read(7);
  // Reparsing the ordered result into plain json sorts each event's members, the form
  // IndependentHash expects.
  const json events = json::parse(trail["events"].dump());
  ASSERT_EQ(events.size(), 3u);
  const char* names[] = {"session.created", "content.added", "data.read"};
  // A chain's first event points back to 64 zeros; after that, each prev must equal the hash
  // checked just before it.
  std::string previous(64, '0');
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const json& event = events[i];
    EXPECT_EQ(event["seq"], i + 1);
    EXPECT_EQ(event["event"], names[i]);
    EXPECT_EQ(event["sid"], 7);
    EXPECT_EQ(event["side"], "client");
    EXPECT_EQ(event["actor"], "reception");
    EXPECT_EQ(event["peer"], "10.0.0.5");
    EXPECT_EQ(event["userAgent"], "curl/7.88");
    EXPECT_FALSE(event.contains("forwardedFor"));
    EXPECT_EQ(event["outcome"], "ok");
    EXPECT_EQ(event["prev"], previous);
    EXPECT_EQ(event["hash"], IndependentHash(event));
    previous = event["hash"];
  }
  EXPECT_EQ(events[0]["time"], "2024-10-04T00:00:01.500Z");
  EXPECT_EQ(events[2]["time"], "2024-10-04T00:00:02.500Z");
  EXPECT_EQ(events[0]["patients"], json({"P-1"}));
  EXPECT_EQ(trail["head"], previous);
  EXPECT_EQ(trail["sid"], 7);
  // Session 8's trail is a chain of its own.
  EXPECT_EQ(FTrail.Read(8)["events"][0]["prev"], std::string(ChainStart));
}

TEST_F(AuditTrailTest, ReadingATrailNamesTheFirstEventThatWasChanged) {
  struct TCase {
    const char* what;
    int seq;
    std::function<void(store::TRecord&)> change;
    int named;
  };
  // Each case changes one stored event behind the trail's back and gives the seq that Read must
  // name. In the fourth case the changed event's hash is recomputed, so the event fits itself and
  // the break shows only at event 3, whose prev no longer matches. Changing the seq is named at
  // the record that was changed, 2.
  const TCase cases[] = {
      {"a member's value", 2, [](store::TRecord& r) { r["event"]["outcome"] = "refused"; }, 2},
      {"the time", 1, [](store::TRecord& r) { r["event"]["time"] = "2024-10-04T00:00:01.501Z"; },
       1},
      {"a member added", 3, [](store::TRecord& r) { r["event"]["note"] = "x"; }, 3},
      {"a hash made to fit its own event", 2,
       [](store::TRecord& r) {
         r["event"]["outcome"] = "refused";
         r["event"]["hash"] = IndependentHash(json::parse(r["event"].dump()));
       },
       3},
      {"the seq", 2, [](store::TRecord& r) { r["event"]["seq"] = 5; }, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TTempFolder folder;
    store::TObjectStore store(AuditTables(), folder / "audit.json");
    // Default settings and no clock argument: these cases need neither times nor pruning.
    TAuditTrail trail(store, {});
    const TActor actor;
    for (int i = 0; i < 3; ++i)
      trail.Append(7, {events::DataRead}, actor);
    // The untouched trail reads, so the throw below comes from the change alone.
    EXPECT_NO_THROW(trail.Read(7));
    store::TStoredRecord record = *store.FindFirst(EventTable, "key", "7/" + std::to_string(c.seq));
    c.change(record.Fields);
    store.Update(EventTable, record.Id, record.Fields);
    try {
      trail.Read(7);
      ADD_FAILURE() << "the changed trail was read";
    } catch (const EAuditTrailBroken& e) {
      EXPECT_EQ(e.Break().Seq, c.named) << e.what();
      EXPECT_NE(std::string(e.what()).find("at event " + std::to_string(c.named)),
                std::string::npos)
          << e.what();
    }
  }
}

TEST_F(AuditTrailTest, AMissingOrCutTrailIsNamed) {
  AppendSample();
  // Removing event 2 leaves a gap between 1 and 3; Read names the missing seq.
  FStore.Delete(EventTable, StoredEvent(2).Id);
  try {
    FTrail.Read(7);
    ADD_FAILURE();
  } catch (const EAuditTrailBroken& e) {
    EXPECT_EQ(e.Break().Seq, 2);
  }
  // Session 9 never had an event, which is ENoAuditTrail rather than a broken trail.
  EXPECT_THROW(FTrail.Read(9), ENoAuditTrail);
}

TEST_F(AuditTrailTest, CheckChainFindsTheFirstEventThatDoesNotFit) {
  AppendSample();
  const json events = json::parse(FTrail.Read(7)["events"].dump());
  // For the intact events, with the right session and head, CheckChain returns no break.
  EXPECT_FALSE(CheckChain(events, 7u, events.back()["hash"].get<std::string>()));

  json swapped = events;
  std::swap(swapped[1], swapped[2]);
  json dropped = events;
  dropped.erase(0);
  json otherSession = events;
  otherSession[1]["sid"] = 8;
  otherSession[1]["hash"] = IndependentHash(otherSession[1]);
  struct TCase {
    const char* what;
    json events;
    std::optional<std::string> head;
    std::size_t index;
  };
  // Index counts from 0 in the array. A dropped first event breaks at 0, because the new first
  // event does not point at the chain start. An event rehashed for session 8 still breaks at 1,
  // because its sid is not 7. With a head given, a chain cut after two events breaks at 2, one
  // past its end, since its last hash is not the head.
  const TCase cases[] = {
      {"two events swapped", swapped, std::nullopt, 1},
      {"the first event dropped", dropped, std::nullopt, 0},
      {"an event of another session", otherSession, std::nullopt, 1},
      {"the last event cut off", json(json::array({events[0], events[1]})),
       events.back()["hash"].get<std::string>(), 2},
      {"not an array", json::object(), std::nullopt, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto broken = CheckChain(c.events, 7u, c.head);
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->Index, c.index) << broken->Reason;
  }
}

TEST_F(AuditTrailTest, ADeletedSessionsTrailIsKeptForTheRetentionDaysThenPruned) {
  AppendSample();
  FTrail.MarkDeleted(7);
  // One second short of thirty days after MarkDeleted, so nothing is old enough yet.
  FNow += 24h * 30 - 1s;
  EXPECT_EQ(FTrail.Prune(), 0u);
  EXPECT_EQ(FTrail.Read(7)["events"].size(), 3u);
  FNow += 2s;
  // Now one second past thirty days. Prune returns 1 although session 7 had three events, and
  // every event record of it is gone.
  EXPECT_EQ(FTrail.Prune(), 1u);
  EXPECT_THROW(FTrail.Read(7), ENoAuditTrail);
  EXPECT_FALSE(FStore.FindFirst(EventTable, "key", "7/1"));
  // A session that was not deleted keeps its trail whatever its age.
  EXPECT_EQ(FTrail.Read(8)["events"].size(), 1u);
}

TEST_F(AuditTrailTest, TheActorIsTheCallerOfTheCallThisThreadServes) {
  // With no call scope on this thread, the actor is named "open".
  EXPECT_EQ(TAuditTrail::CurrentActor().Name, "open");
  rest::TCallContext call;
  call.CallerSide = "device";
  call.CallerName = "{GUID}";
  call.Peer = "192.0.2.1";
  call.ForwardedFor = "203.0.113.9";
  call.UserAgent = "tablet";
  {
    // The scope makes call the current call of this thread until the scope ends. CurrentActor
    // reads the caller's side, name, peer, forwarded-for and user agent from it.
    const rest::TCallScope scope(call);
    const json event = FTrail.Append(3, {events::PageViewed}, TAuditTrail::CurrentActor());
    EXPECT_EQ(event["side"], "device");
    EXPECT_EQ(event["actor"], "{GUID}");
    EXPECT_EQ(event["peer"], "192.0.2.1");
    EXPECT_EQ(event["forwardedFor"], "203.0.113.9");
    EXPECT_EQ(event["userAgent"], "tablet");
  }
  // Leaving the scope clears the current call.
  EXPECT_EQ(rest::CurrentCall(), nullptr);
}

TEST(AuditTrailStoreTest, EventsSurviveAReopenOfTheStoreAndTheChainGoesOn) {
  test::TTempFolder folder;
  std::string head;
  {
    // The store writes to audit.json, so a second store on the same file sees these events.
    store::TObjectStore store(AuditTables(), folder / "audit.json");
    TAuditTrail trail(store, {});
    trail.Append(7, {events::SessionCreated}, TActor{});
    trail.Append(7, {events::DataRead}, TActor{});
    head = trail.Read(7)["head"];
  }
  store::TObjectStore reopened(AuditTables(), folder / "audit.json");
  TAuditTrail trail(reopened, {});
  EXPECT_EQ(trail.Read(7)["head"], head);
  // The reopened trail goes on from the stored chain: seq 3, pointing at the old head.
  const json third = trail.Append(7, {events::SessionDeleted}, TActor{});
  EXPECT_EQ(third["seq"], 3);
  EXPECT_EQ(third["prev"], head);
  EXPECT_EQ(trail.Read(7)["events"].size(), 3u);
}

} // namespace
} // namespace scrivana::audit
