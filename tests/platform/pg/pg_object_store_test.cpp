/*
 * Tests the PostgreSQL record store and the connection beneath it: record IDs and member order,
 * JSON lookups, batches, the change count shared by instances, record locks that span instances
 * and group writes into one transaction, and what callers see while the server is stopped and
 * restarted. Each test gets a fresh database on the shared cluster. Every Open builds a new
 * TPgDatabase, so two stores from Open act as two service instances on the same rows. Tests that
 * stop the server capture stderr so that they can check its messages. The last three tests drive
 * TPgConnection directly: parameters, statement errors and pipelines.
 */
#include "platform/pg/pg_connection.h"
#include "platform/store/commit_scope.h"
#include "platform/store/pg_object_store.h"
#include "platform/store/store_errors.h"
#include "support/pg_cluster.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace scrivana::store {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The two tables every store here knows, with GUID and SID as the members named for each.
std::vector<TTableDef> Tables() {
  return {{"Device", {"GUID"}}, {"ContentSession", {"SID"}}};
}

// One database per case on the program's one cluster; each TPgDatabase is what one service
// instance holds, so two of them on one URL are two instances.
class TPgObjectStoreTest : public ::testing::Test {
protected:
  TPgObjectStoreTest() : FUrl(test::SharedPgCluster().CreateDatabase()) {}

  // Each call gives a database with connections of its own, so every store opened on it is one
  // more instance.
  std::shared_ptr<TPgDatabase> Instance() const {
    return std::make_shared<TPgDatabase>(pg::TPgConnectInfo{FUrl, {}});
  }
  std::unique_ptr<TPgObjectStore> Open() const {
    return std::make_unique<TPgObjectStore>(Tables(), Instance());
  }

  std::string FUrl;
};

TEST_F(TPgObjectStoreTest, KeepsRecordsWithTheirMembersInOrder) {
  auto store = Open();
  // IDs are per table and start at 1: the second Device gets 2 while the first ContentSession gets
  // 1.
  EXPECT_EQ(store->Add("Device", {{"name", "Tablet 1"}, {"GUID", "{A}"}, {"ID", 99}}), 1);
  EXPECT_EQ(store->Add("Device", {{"GUID", "{B}"}, {"text", "\"quoted\" \\ \u00e9 \n"}}), 2);
  EXPECT_EQ(store->Add("ContentSession", nullptr), 1);
  // The "ID" member given to Add is not kept, and the rest come back in the order given, name
  // before GUID.
  EXPECT_EQ(store->Get("Device", 1)->dump(), R"({"name":"Tablet 1","GUID":"{A}"})");
  EXPECT_EQ(store->Get("Device", 2),
            (ordered_json{{"GUID", "{B}"}, {"text", "\"quoted\" \\ \u00e9 \n"}}));
  // A null record was stored as an empty object.
  EXPECT_EQ(store->Get("ContentSession", 1), ordered_json::object());
  EXPECT_EQ(store->Get("Device", 3), std::nullopt);

  EXPECT_TRUE(store->Update("Device", 1, {{"GUID", "{C}"}}));
  // Updating a missing ID returns false and creates nothing, as the Get below shows.
  EXPECT_FALSE(store->Update("Device", 7, {{"GUID", "{D}"}}));
  EXPECT_EQ(store->Get("Device", 7), std::nullopt);
  EXPECT_TRUE(store->Delete("Device", 2));
  EXPECT_FALSE(store->Delete("Device", 2));

  const std::vector<TStoredRecord> devices = store->List("Device");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].Id, 1);
  // Update replaced the whole record: name is gone, only the new GUID is left.
  EXPECT_EQ(devices[0].Fields, (ordered_json{{"GUID", "{C}"}}));

  // The file store's rules for what a record may hold; nothing is written when they fail.
  EXPECT_THROW(store->Add("Device", ordered_json::array()), std::invalid_argument);
  // A string that is not valid UTF-8 is refused like a record that is not an object.
  EXPECT_THROW(store->Add("Device", {{"name", std::string("\xff")}}), std::invalid_argument);
  EXPECT_THROW(store->Add("Nothing", {}), std::out_of_range);
  // Still one device, so none of the three refused adds wrote anything.
  EXPECT_EQ(store->List("Device").size(), 1u);
  // A NUL character is kept as JSON holds it.
  ASSERT_EQ(store->Add("ContentSession", {{"SID", 5}, {"note", std::string("a\0b", 3)}}), 2);
  EXPECT_EQ(store->Get("ContentSession", 2)->at("note"), std::string("a\0b", 3));
}

TEST_F(TPgObjectStoreTest, FindFirstComparesValuesAsJson) {
  auto store = Open();
  // Three sessions whose SID and state differ only in JSON type: 7, 7.0, "7" and "1", 1, 1.0.
  store->Add("ContentSession", {{"SID", 7}, {"state", "1"}});
  store->Add("ContentSession", {{"SID", 7.0}, {"state", 1}});
  store->Add("ContentSession", {{"SID", "7"}, {"state", 1.0}});
  struct TCase {
    const char* Member; // SID is indexed, state is not
    nlohmann::json Value;
    TStoreId Expected; // 0: none
  };
  const TCase cases[] = {
      {"SID", 7, 1},   {"SID", 7.0, 1},   {"SID", "7", 3},   {"SID", 8, 0},
      {"state", 1, 2}, {"state", "1", 1}, {"state", 1.5, 0}, {"missing", 1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Member) + " = " + c.Value.dump());
    const auto found = store->FindFirst("ContentSession", c.Member, c.Value);
    // 0 stands for no match, since IDs start at 1.
    EXPECT_EQ(found ? found->Id : 0, c.Expected);
  }
  // The lowest ID wins, also after the first one changed its value.
  store->Update("ContentSession", 1, {{"SID", 9}});
  // Record 1 no longer holds SID 7, so the lowest remaining match is record 2 with 7.0.
  EXPECT_EQ(store->FindFirst("ContentSession", "SID", 7)->Id, 2);
  EXPECT_EQ(store->FindFirst("ContentSession", "SID", 9)->Fields, (ordered_json{{"SID", 9}}));
}

TEST_F(TPgObjectStoreTest, ABatchIsOneTransaction) {
  auto store = Open();
  const TStoreId device = store->Add("Device", {{"GUID", "{A}"}});
  std::vector<IObjectStore::TPut> refused;
  // ID 0 in a put adds a new record; any other ID updates that record.
  refused.push_back({"ContentSession", 0, {{"SID", 1}}});
  refused.push_back({"Device", device, {{"GUID", "{B}"}}});
  refused.push_back({"Device", 42, {{"GUID", "{C}"}}}); // no such record: nothing of the batch
  // The third put fails, so Put returns nullopt and undoes the first two: no session was added and
  // the device keeps {A}.
  EXPECT_EQ(store->Put(std::move(refused)), std::nullopt);
  EXPECT_TRUE(store->List("ContentSession").empty());
  EXPECT_EQ(store->Get("Device", device), (ordered_json{{"GUID", "{A}"}}));

  std::vector<IObjectStore::TPut> batch;
  batch.push_back({"ContentSession", 0, {{"SID", 1}}});
  batch.push_back({"Device", device, {{"GUID", "{B}"}}});
  batch.push_back({"ContentSession", 0, {{"SID", 2}}});
  const auto ids = store->Put(std::move(batch));
  ASSERT_TRUE(ids.has_value());
  // The refused batch drew an ID from the sequence; it is not given again.
  EXPECT_THAT(*ids, ::testing::ElementsAre(2, device, 3));
  EXPECT_EQ(store->FindFirst("Device", "GUID", "{B}")->Id, device);
}

TEST_F(TPgObjectStoreTest, IdsAreNeverGivenTwiceAlsoAfterAReopen) {
  {
    auto store = Open();
    EXPECT_EQ(store->Add("Device", {}), 1);
    EXPECT_EQ(store->Add("Device", {}), 2);
    EXPECT_TRUE(store->Delete("Device", 2));
  }
  auto reopened = Open();
  // ID 2 was deleted, yet the reopened store gives 3: deleted IDs are not reused and a new
  // instance does not restart the count; ContentSession still begins at 1, as each table counts
  // alone.
  EXPECT_EQ(reopened->Add("Device", {}), 3);
  EXPECT_EQ(reopened->Add("ContentSession", {}), 1);
}

TEST_F(TPgObjectStoreTest, TheChangeCountGrowsWithTheWritesOfEveryInstance) {
  auto first = Open();
  auto second = Open();
  // Writes go through first and counts are read through second, so the count belongs to the
  // database, not the instance.
  const std::uint64_t start = second->ChangeCount();
  const TStoreId id = first->Add("Device", {});
  const std::uint64_t afterAdd = second->ChangeCount();
  EXPECT_GT(afterAdd, start);
  first->Update("Device", id, {{"GUID", "{A}"}});
  EXPECT_GT(second->ChangeCount(), afterAdd);
  const std::uint64_t beforeDelete = first->ChangeCount();
  first->Delete("Device", id);
  EXPECT_GT(second->ChangeCount(), beforeDelete);
  // Reads and refused writes change nothing.
  const std::uint64_t settled = first->ChangeCount();
  first->List("Device");
  // ID is deleted, so both calls are refused writes that must not move the count.
  EXPECT_FALSE(first->Update("Device", id, {}));
  EXPECT_FALSE(first->Delete("Device", id));
  // Both instances report the same number once nothing changes.
  EXPECT_EQ(second->ChangeCount(), settled);
}

TEST_F(TPgObjectStoreTest, AStoreWithACounterOfItsOwnLeavesTheRecordsCountAlone) {
  const std::shared_ptr<TPgDatabase> database = Instance();
  TPgObjectStore records(Tables(), database);
  // A second store on the same database whose third argument gives it a counter of its own.
  TPgObjectStore trail({{"AuditEvent", {"key"}}}, database, "audit_changes");
  const TStoreId device = records.Add("Device", {});
  const std::uint64_t recordsBefore = records.ChangeCount();
  const std::uint64_t trailBefore = trail.ChangeCount();
  // Outside a section, and inside one, where the COMMIT reads the records' counter.
  const TStoreId event = trail.Add("AuditEvent", {{"key", "1"}});
  EXPECT_EQ(records.ChangeCount(), recordsBefore);
  {
    // The records' lock opens a section on the shared database; the trail update inside it must
    // still move only the trail's count.
    IRecordLocks::TLock lock = records.RecordLocks("Device").Lock(device);
    EXPECT_TRUE(trail.Update("AuditEvent", event, {{"key", "2"}}));
  }
  EXPECT_EQ(records.ChangeCount(), recordsBefore);
  // One for the add and one for the update, so each write counted exactly once.
  EXPECT_EQ(trail.ChangeCount(), trailBefore + 2);
  // The twin: a record write moves the records' count, not the trail's.
  EXPECT_TRUE(records.Update("Device", device, {{"GUID", "{A}"}}));
  EXPECT_GT(records.ChangeCount(), recordsBefore);
  EXPECT_EQ(trail.ChangeCount(), trailBefore + 2);
}

TEST_F(TPgObjectStoreTest, TheChangeCountAfterALockedSectionShowsItsWritesAndWhatCameAfter) {
  auto first = Open();
  auto second = Open();
  const TStoreId id = first->Add("Device", {});
  const std::uint64_t before = first->ChangeCount();
  {
    IRecordLocks::TLock lock = first->RecordLocks("Device").Lock(id);
    // Written inside first's section; the count is read after the block, once the section has
    // committed.
    first->Update("Device", id, {{"GUID", "{A}"}});
  }
  const std::uint64_t afterSection = first->ChangeCount();
  EXPECT_GT(afterSection, before);
  // Answered once: the next one sees another instance's write.
  second->Update("Device", id, {{"GUID", "{B}"}});
  const std::uint64_t afterOther = first->ChangeCount();
  EXPECT_GT(afterOther, afterSection);
  // A write of the thread after its section counts too.
  { IRecordLocks::TLock lock = first->RecordLocks("Device").Lock(id); }
  first->Update("Device", id, {{"GUID", "{C}"}});
  // Both instances agree on the count after the last write.
  EXPECT_EQ(first->ChangeCount(), second->ChangeCount());
  EXPECT_GT(second->ChangeCount(), afterOther);
}

TEST_F(TPgObjectStoreTest, RecordLocksHoldAcrossInstances) {
  auto first = Open();
  auto second = Open();
  const TStoreId id = first->Add("ContentSession", {{"count", 0}});

  // Held by first; the waiter on second must block until it goes.
  IRecordLocks::TLock held = first->RecordLocks("ContentSession").Lock(id);
  auto waiter = std::async(std::launch::async, [&] {
    IRecordLocks::TLock lock = second->RecordLocks("ContentSession").Lock(id);
    return std::chrono::steady_clock::now();
  });
  EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
  // Another record, one whose ID differs only above its low 32 bits, and the same ID in another
  // table are not held.
  auto others = std::async(std::launch::async, [&] {
    { IRecordLocks::TLock other = second->RecordLocks("ContentSession").Lock(id + 1); }
    { IRecordLocks::TLock high = second->RecordLocks("ContentSession").Lock(id + (1ull << 32)); }
    { IRecordLocks::TLock device = second->RecordLocks("Device").Lock(id); }
  });
  // Those three locks come while id is still held, so none of them collides with it.
  EXPECT_EQ(others.wait_for(10s), std::future_status::ready);
  // Taken before Unlock: a waiter time no earlier than this shows it got the lock only after the
  // release.
  const auto released = std::chrono::steady_clock::now();
  held.Unlock();
  EXPECT_GE(waiter.get(), released);

  // Read-change-writes of one record from both instances under the lock lose no increment.
  constexpr int Threads = 4;
  constexpr int Rounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * Threads; ++t)
    threads.emplace_back([&, store = (t % 2 == 0 ? first.get() : second.get())] {
      for (int i = 0; i < Rounds; ++i) {
        IRecordLocks::TLock lock = store->RecordLocks("ContentSession").Lock(id);
        TRecord record = *store->Get("ContentSession", id);
        // Read and write-back happen under the lock; without it two threads could read the same
        // count and one increment would be lost.
        record["count"] = record["count"].get<int>() + 1;
        store->Update("ContentSession", id, record);
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(first->Get("ContentSession", id)->at("count"), 2 * Threads * Rounds);
}

TEST_F(TPgObjectStoreTest, ALockDiesWithTheConnectionOfItsInstance) {
  auto first = Open();
  auto second = Open();
  // ID 5 has no record; a lock needs none.
  IRecordLocks::TLock held = first->RecordLocks("Device").Lock(5);
  auto waiter = std::async(std::launch::async, [&] {
    IRecordLocks::TLock lock = second->RecordLocks("Device").Lock(5);
  });
  EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
  // What the server does when an instance dies: its connections end, and their locks with them.
  pg::TPgConnection admin(pg::TPgConnectInfo{FUrl, {}});
  // Ends every connection holding a granted advisory lock; one row shows that only first's lock
  // was granted, the waiter still waiting.
  const pg::TPgResult ended = admin.Exec(
      "SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = 'advisory' AND granted");
  EXPECT_EQ(ended.Rows(), 1);
  // With first's connection gone, its lock went too, and the waiter gets it.
  EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);
  // Releasing the lock whose connection is gone is quiet.
  held.Unlock();
}

TEST_F(TPgObjectStoreTest, ALockThatTimesOutLeavesItsConnectionFitForTheNextLock) {
  auto first = Open();
  // An instance whose database gives up waiting for a lock after 200 ms.
  TPgObjectStore impatient(
      Tables(), std::make_shared<TPgDatabase>(
                    pg::TPgConnectInfo{FUrl + " options='-c lock_timeout=200'", {}}, 1, 1));
  const TStoreId id = first->Add("Device", {{"GUID", "{A}"}});
  {
    IRecordLocks::TLock held = first->RecordLocks("Device").Lock(id);
    try {
      // impatient waits 200 ms for what first holds, then throws with "lock timeout" in the
      // message.
      IRecordLocks::TLock lock = impatient.RecordLocks("Device").Lock(id);
      ADD_FAILURE() << "locked what another instance holds";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("lock timeout"));
    }
  }
  // The one lock connection is taken again, outside the failed transaction.
  {
    // first's lock went at the end of the block above; this lock and update must work, and the
    // update commits when the lock goes, so first then reads {B}.
    IRecordLocks::TLock lock = impatient.RecordLocks("Device").Lock(id);
    EXPECT_TRUE(impatient.Update("Device", id, {{"GUID", "{B}"}}));
  }
  EXPECT_EQ(first->Get("Device", id)->at("GUID"), "{B}");
}

TEST_F(TPgObjectStoreTest, ALockedSectionCommitsItsWritesWhenItsLastLockGoes) {
  auto first = Open();
  auto second = Open();
  const TStoreId session = first->Add("ContentSession", {{"step", 0}});
  const TStoreId device = first->Add("Device", {{"step", 0}});

  // The outer lock opens the section; the device lock below ends with its block, but the section
  // keeps holding the device.
  IRecordLocks::TLock sessionLock = first->RecordLocks("ContentSession").Lock(session);
  EXPECT_TRUE(first->Update("ContentSession", session, {{"step", 1}}));
  {
    IRecordLocks::TLock deviceLock = first->RecordLocks("Device").Lock(device);
    EXPECT_TRUE(first->Update("Device", device, {{"step", 1}}));
  }
  // The section still holds the device: its thread takes it again at once, nobody else does.
  { IRecordLocks::TLock again = first->RecordLocks("Device").Lock(device); }
  // second blocks on the device until the whole section ends, then reads the committed step.
  auto waiter = std::async(std::launch::async, [&] {
    IRecordLocks::TLock lock = second->RecordLocks("Device").Lock(device);
    return second->Get("Device", device)->at("step").get<int>();
  });
  EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
  // The holder reads its own writes; nobody else sees them before the section ends.
  EXPECT_EQ(first->Get("Device", device)->at("step"), 1);
  EXPECT_EQ(second->Get("Device", device)->at("step"), 0);
  EXPECT_EQ(second->Get("ContentSession", session)->at("step"), 0);

  // Releasing the last lock commits both updates; the waiter then returns 1 and the session shows
  // step 1.
  sessionLock.Unlock();
  EXPECT_EQ(waiter.get(), 1);
  EXPECT_EQ(second->Get("ContentSession", session)->at("step"), 1);
}

TEST_F(TPgObjectStoreTest, ARestartWhileALockIsHeldLosesNothingAcknowledged) {
  auto store = Open();
  struct TCase {
    const char* Name;
    bool RestartBeforeTheWrites; // else after them, before the lock is released
  };
  const TCase cases[] = {{"restart before the writes", true}, {"restart after the writes", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // New records per case, written outside any section and so committed at once.
    const TStoreId session = store->Add("ContentSession", {{"count", 0}});
    const TStoreId device = store->Add("Device", {{"GUID", "{A}"}});
    const auto restart = [] {
      test::SharedPgCluster().StopServer();
      test::SharedPgCluster().StartServer();
    };
    ::testing::internal::CaptureStderr();
    try {
      TCommitScope scope;
      {
        IRecordLocks::TLock lock = store->RecordLocks("ContentSession").Lock(session);
        // In the first case this read happens on the connection the restart is about to end.
        TRecord record = *store->Get("ContentSession", session);
        if (c.RestartBeforeTheWrites)
          restart();
        record["count"] = 1;
        store->Update("ContentSession", session, record);
        store->Update("Device", device, {{"GUID", "{B}"}});
        if (!c.RestartBeforeTheWrites)
          restart();
      }
      scope.Commit();
      ADD_FAILURE() << "the call was acknowledged";
    } catch (const EStoreUnavailable& e) {
      EXPECT_EQ(e.RetryAfterSeconds(), TPgObjectStore::RetryAfterSeconds);
    }
    // Neither write of the section was kept, and the next locked call goes through.
    EXPECT_EQ(store->Get("ContentSession", session)->at("count"), 0);
    EXPECT_EQ(store->Get("Device", device)->at("GUID"), "{A}");
    {
      TCommitScope scope;
      {
        IRecordLocks::TLock lock = store->RecordLocks("ContentSession").Lock(session);
        TRecord record = *store->Get("ContentSession", session);
        record["count"] = record["count"].get<int>() + 1;
        EXPECT_TRUE(store->Update("ContentSession", session, record));
      }
      EXPECT_NO_THROW(scope.Commit());
    }
    // The increment started from 0, so the lost section added nothing.
    EXPECT_EQ(store->Get("ContentSession", session)->at("count"), 1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Each case logs the lost server on stderr.
    EXPECT_THAT(log, ::testing::HasSubstr("does not answer"));
  }
}

TEST_F(TPgObjectStoreTest, AServerThatGoesAwayAnswersUnavailableOnceThenEverythingResumes) {
  auto store = Open();
  std::vector<TStoreId> acknowledged;
  for (int i = 0; i < 5; ++i)
    acknowledged.push_back(store->Add("Device", {{"GUID", std::to_string(i)}}));
  // Remembered before the server stops; ChangeCount must keep answering this value while it is
  // down.
  const std::uint64_t count = store->ChangeCount();

  test::SharedPgCluster().StopServer();
  ::testing::internal::CaptureStderr();
  // Each of the three adds throws EStoreUnavailable with the retry hint and stores nothing.
  for (int i = 0; i < 3; ++i) {
    try {
      store->Add("Device", {{"GUID", "lost"}});
      ADD_FAILURE() << "an add succeeded without a server";
    } catch (const EStoreUnavailable& e) {
      EXPECT_EQ(e.RetryAfterSeconds(), TPgObjectStore::RetryAfterSeconds);
    }
  }
  EXPECT_THROW(store->List("Device"), EStoreUnavailable);
  EXPECT_THROW(store->RecordLocks("Device").Lock(1), EStoreUnavailable);
  EXPECT_EQ(store->ChangeCount(), count); // the last one seen, never an error
  test::SharedPgCluster().StartServer();
  // The first call after the server starts succeeds with no extra step, and its ID joins the
  // acknowledged ones.
  acknowledged.push_back(store->Add("Device", {{"GUID", "after"}}));
  const std::string log = ::testing::internal::GetCapturedStderr();

  // One line when it went away, one when it came back, whatever the number of calls between.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_THAT(log, ::testing::HasSubstr("does not answer"));
  EXPECT_THAT(log, ::testing::HasSubstr("answers again"));
  std::vector<TStoreId> listed;
  for (const TStoredRecord& record : store->List("Device"))
    listed.push_back(record.Id);
  // The listed IDs, in order, equal exactly the acknowledged ones, and no "lost" record exists.
  EXPECT_EQ(listed, acknowledged);
  EXPECT_EQ(store->FindFirst("Device", "GUID", "lost"), std::nullopt);
}

TEST_F(TPgObjectStoreTest, RefusesASchemaNewerThanItsOwn) {
  // The first Open leaves a scrivana_schema row that the UPDATE then changes; the second Open must
  // refuse version 99 and name it.
  Open();
  pg::TPgConnection admin(pg::TPgConnectInfo{FUrl, {}});
  admin.Exec("UPDATE scrivana_schema SET version = 99");
  try {
    Open();
    ADD_FAILURE() << "a newer schema was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("schema version 99"));
  }
}

TEST(TPgConnectionTest, AnUnreachableServerIsNamedByHostAndDatabaseOnly) {
  // Both the password in the string and the second field are secrets that must stay out of the
  // message.
  const pg::TPgConnectInfo info{"host=/nonexistent/socket dbname=clinic user=u password=hunter2",
                                "also-secret"};
  try {
    pg::TPgConnection connection(info);
    ADD_FAILURE() << "connected to nothing";
  } catch (const pg::EPgUnavailable& e) {
    const std::string what = e.what();
    EXPECT_THAT(what, ::testing::HasSubstr("host /nonexistent/socket database clinic"));
    EXPECT_THAT(what, ::testing::Not(::testing::HasSubstr("hunter2")));
    EXPECT_THAT(what, ::testing::Not(::testing::HasSubstr("also-secret")));
  }
  // The same unreachable server reached through the store becomes EStoreUnavailable.
  EXPECT_THROW(TPgObjectStore(Tables(), std::make_shared<TPgDatabase>(info)), EStoreUnavailable);
  // A quote left open makes Describe throw invalid_argument.
  EXPECT_THROW(pg::TPgConnectInfo{"host='unterminated"}.Describe(), std::invalid_argument);
}

TEST(TPgConnectionTest, ValuesTravelAsParameters) {
  pg::TPgConnection connection(pg::TPgConnectInfo{test::SharedPgCluster().CreateDatabase(), {}});
  const std::string hostile = "'); DROP TABLE x; --";
  // The hostile text bound as $1 comes back unchanged, and nullopt binds SQL NULL, so the second
  // column reads "t".
  const pg::TPgResult result =
      connection.Exec("SELECT $1::text, $2::text IS NULL", {hostile, std::nullopt});
  EXPECT_EQ(result.Text(0, 0), hostile);
  EXPECT_EQ(result.Text(0, 1), "t");
  try {
    connection.Exec("SELECT 1/0");
    ADD_FAILURE() << "no error";
  } catch (const pg::EPgStatementError& e) {
    // The statement error carries the code the server reported for 1/0.
    EXPECT_EQ(e.SqlState(), "22012");
  }
  EXPECT_TRUE(connection.Healthy()); // a refused statement leaves the connection usable
  EXPECT_EQ(connection.Exec("SELECT 2").Int(0, 0), 2);
}

TEST(TPgConnectionTest, APipelineRunsInOrderAndStopsAtItsFirstFailure) {
  pg::TPgConnection connection(pg::TPgConnectInfo{test::SharedPgCluster().CreateDatabase(), {}});
  connection.Exec("CREATE TABLE t (v integer)");
  const char* insert = "INSERT INTO t VALUES ($1::integer)";
  const char* values = "SELECT coalesce(string_agg(v::text, ',' ORDER BY v), '') FROM t";
  // ExecAll returns one result per statement, in order: the second insert affected one row and the
  // select sees "1,2".
  const std::vector<pg::TPgResult> results =
      connection.ExecAll({{insert, {"1"}}, {insert, {"2"}}, {values, {}}});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].Affected(), 1);
  EXPECT_EQ(results[2].Text(0, 0), "1,2");

  // Outside a transaction the pipeline is one: the failure takes back what ran before it too,
  // and what follows it never runs.
  try {
    connection.ExecAll({{insert, {"3"}}, {"SELECT 1/0", {}}, {insert, {"4"}}});
    ADD_FAILURE() << "no error";
  } catch (const pg::EPgStatementError& e) {
    EXPECT_EQ(e.SqlState(), "22012");
  }
  // Still "1,2": insert 3 was undone and insert 4 never ran.
  EXPECT_EQ(connection.ExecPrepared(values).Text(0, 0), "1,2");
  // Inside one, the failure leaves the transaction failed until it ends.
  connection.Exec("BEGIN");
  EXPECT_THROW(connection.ExecAll({{insert, {"5"}}, {"SELECT 1/0", {}}}), pg::EPgStatementError);
  // After the failure even a plain select is refused until the transaction ends.
  EXPECT_THROW(connection.ExecPrepared(values), pg::EPgStatementError);
  // COMMIT of a failed transaction reports ROLLBACK, so insert 5 is gone and the connection stays
  // fit.
  EXPECT_EQ(connection.Exec("COMMIT").Tag(), "ROLLBACK");
  EXPECT_EQ(connection.ExecPrepared(values).Text(0, 0), "1,2");
  EXPECT_TRUE(connection.Healthy());
}

} // namespace
} // namespace scrivana::store
