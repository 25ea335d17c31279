// Files and records of one instance in one locked section: what another instance on the database
// sees while the section is open, after it ends, and after it lost its connection.

#include "platform/pg/pg_connection.h"
#include "platform/store/commit_scope.h"
#include "platform/store/pg_file_store.h"
#include "platform/store/pg_object_store.h"
#include "platform/store/store_errors.h"
#include "support/pg_cluster.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace scrivana::store {
namespace {

// The two owners every test uses; AllFiles puts the Area in front of each name, as in
// "session:0/data.xml", so files of both owners compare in one map.
const TFileOwner KSession{"session", 7};
const TFileOwner KDevice{"device", 3};

// The stores one service instance holds on the database.
struct TInstance {
  // Each instance opens its own TPgDatabase on the URL, so two TInstance objects on one URL share
  // rows but not connections; the 100 KiB passed to the file store is what the later tests divide
  // into pieces, e.g. 250 KiB as three.
  explicit TInstance(const std::string& url)
      : Database(std::make_shared<TPgDatabase>(pg::TPgConnectInfo{url, {}})),
        Records({{"Device", {"GUID"}}, {"ContentSession", {"SID"}}}, Database),
        Files(Database, 100 * 1024) {}
  // Records and Files are built on this one database; the tests below show that a lock taken
  // through Records holds back Files writes of the same instance only.
  std::shared_ptr<TPgDatabase> Database;
  TPgObjectStore Records;
  TPgFileStore Files;
};

// Every file of the session and the device, with its bytes, as one instance reads them.
using TFiles = std::map<std::string, std::string>;
// Everything is read through the given instance, so comparing two instances' results shows what
// each of them sees; a listed name whose read fails shows as "(unreadable)" instead of vanishing,
// so a name left pointing at lost content still fails the comparison.
TFiles AllFiles(const IFileStore& files) {
  TFiles all;
  for (const TFileOwner& owner : {KSession, KDevice})
    for (const std::string& name : files.List(owner))
      all[owner.Area + ":" + name] = files.TryRead(owner, name).value_or("(unreadable)");
  return all;
}

// Each test gets a new database on the shared cluster and two instances on it; FUrl is declared
// first because FFirst and FSecond are built from it.
class TPgFileSectionTest : public ::testing::Test {
protected:
  TPgFileSectionTest()
      : FUrl(test::SharedPgCluster().CreateDatabase()), FFirst(FUrl), FSecond(FUrl) {}

  // Contents no name points at: what replaced, deleted or abandoned writes left behind.
  long Leftovers() {
    // A connection of its own sees only committed rows, not what an open section of either
    // instance still holds.
    pg::TPgConnection connection(pg::TPgConnectInfo{FUrl, {}});
    // Counts content rows no file row refers to; 0 means every replaced or deleted content left in
    // the same commit as the change.
    return static_cast<long>(
        connection
            .Exec("SELECT count(*) FROM scrivana_file_contents c WHERE NOT EXISTS "
                  "(SELECT 1 FROM scrivana_files f WHERE f.content = c.id)")
            .Int(0, 0));
  }
  void Sql(const char* sql) {
    // Setup SQL runs on a separate connection, outside both instances and any section.
    pg::TPgConnection connection(pg::TPgConnectInfo{FUrl, {}});
    connection.Exec(sql);
  }

  std::string FUrl;
  TInstance FFirst;
  TInstance FSecond;
};

// Each case starts from the same two session files, applies its change inside a lock on a new
// ContentSession record, and checks what both instances see during the section and after it.
TEST_F(TPgFileSectionTest, FileChangesInALockedSectionCommitWithItsRecords) {
  struct TCase {
    const char* Name;
    std::function<void(IFileStore&)> Change; // run inside the section
    // The files expected once the change is in, keyed as AllFiles keys them.
    TFiles After;
  };
  const TFiles before = {{"session:0/data.xml", "<data>1</data>"},
                         {"session:0/letter.pdf", "%PDF-1"}};
  const TCase cases[] = {
      {"write a new file",
       [](IFileStore& files) { files.Write(KSession, "0/new.xml", "<new/>"); },
       {{"session:0/data.xml", "<data>1</data>"},
        {"session:0/letter.pdf", "%PDF-1"},
        {"session:0/new.xml", "<new/>"}}},
      {"replace a file",
       [](IFileStore& files) { files.Write(KSession, "0/data.xml", "<data>2</data>"); },
       {{"session:0/data.xml", "<data>2</data>"}, {"session:0/letter.pdf", "%PDF-1"}}},
      {"commit a staged file",
       [](IFileStore& files) {
         // The bytes are taken first and bound to a name later; inside the section the staged
         // content must show under 0/letter.pdf only for this instance until the lock ends.
         files.Stage(KSession, "%PDF-signed")->Commit(KSession, "0/letter.pdf");
       },
       {{"session:0/data.xml", "<data>1</data>"}, {"session:0/letter.pdf", "%PDF-signed"}}},
      {"delete a file",
       [](IFileStore& files) { EXPECT_TRUE(files.Delete(KSession, "0/letter.pdf")); },
       {{"session:0/data.xml", "<data>1</data>"}}},
      {"copy a file",
       [](IFileStore& files) { files.CopyFile(KSession, "0/letter.pdf", KDevice, "letter.pdf"); },
       {{"session:0/data.xml", "<data>1</data>"},
        {"session:0/letter.pdf", "%PDF-1"},
        {"device:letter.pdf", "%PDF-1"}}},
      {"copy the owner",
       [](IFileStore& files) { files.CopyOwner(KSession, KDevice); },
       {{"session:0/data.xml", "<data>1</data>"},
        {"session:0/letter.pdf", "%PDF-1"},
        {"device:0/data.xml", "<data>1</data>"},
        {"device:0/letter.pdf", "%PDF-1"}}},
      {"delete the owner", [](IFileStore& files) { files.DeleteOwner(KSession); }, {}},
  };
  // All cases share one database, so each starts by clearing both owners and writing the files of
  // before again; only the session record is new per case.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FFirst.Files.DeleteOwner(KSession);
    FFirst.Files.DeleteOwner(KDevice);
    for (const auto& [name, bytes] : before)
      FFirst.Files.Write(KSession, name.substr(name.find(':') + 1), bytes);
    const TStoreId session = FFirst.Records.Add("ContentSession", {{"step", 0}});
    {
      // From here until lock leaves this block, record and file writes of FFirst belong to one
      // section.
      IRecordLocks::TLock lock = FFirst.Records.RecordLocks("ContentSession").Lock(session);
      c.Change(FFirst.Files);
      EXPECT_TRUE(FFirst.Records.Update("ContentSession", session, {{"step", 1}}));
      // The section reads its own changes; nobody else sees them before it ends.
      EXPECT_EQ(AllFiles(FFirst.Files), c.After);
      // FSecond still sees the old files and step 0, so the file change and the record update are
      // held back together.
      EXPECT_EQ(AllFiles(FSecond.Files), before);
      EXPECT_EQ(FSecond.Records.Get("ContentSession", session)->at("step"), 0);
    }
    // Checked after the block, once the lock's destructor has ended the section and committed
    // both.
    EXPECT_EQ(AllFiles(FSecond.Files), c.After);
    EXPECT_EQ(AllFiles(FFirst.Files), c.After);
    EXPECT_EQ(FSecond.Records.Get("ContentSession", session)->at("step"), 1);
    // Run on a fresh connection, so it counts only what the commit left.
    EXPECT_EQ(Leftovers(), 0) << "replaced and deleted contents go once the section committed";
  }
}

TEST_F(TPgFileSectionTest, ASectionThatLosesItsConnectionKeepsNeitherFileNorRecord) {
  struct TCase {
    const char* Name;
    bool RestartBeforeTheWrites; // else after them, before the lock is released
  };
  // One case loses the connection before any write, the other after all writes but before the lock
  // ends.
  const TCase cases[] = {{"restart before the writes", true}, {"restart after the writes", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Written outside a lock, so committed at once; this is the content both instances must still
    // see after the failure.
    FFirst.Files.Write(KSession, "0/data.xml", "<data>old</data>");
    const TStoreId session = FFirst.Records.Add("ContentSession", {{"step", 0}});
    // Stopping the cluster ends every open connection, including the one holding the lock and the
    // section's uncommitted writes.
    const auto restart = [] {
      test::SharedPgCluster().StopServer();
      test::SharedPgCluster().StartServer();
    };
    ::testing::internal::CaptureStderr();
    try {
      // The EStoreUnavailable may come from any call after the restart or from Commit; reaching
      // ADD_FAILURE would mean the lost section was reported as done.
      TCommitScope scope;
      {
        IRecordLocks::TLock lock = FFirst.Records.RecordLocks("ContentSession").Lock(session);
        if (c.RestartBeforeTheWrites)
          restart();
        FFirst.Files.Write(KSession, "0/data.xml", "<data>new</data>");
        FFirst.Files.Write(KSession, "0/added.xml", "<added/>");
        FFirst.Records.Update("ContentSession", session, {{"step", 1}});
        if (!c.RestartBeforeTheWrites)
          restart();
      }
      scope.Commit();
      ADD_FAILURE() << "the call was acknowledged";
    } catch (const EStoreUnavailable& e) {
      // The error carries the store's own retry hint.
      EXPECT_EQ(e.RetryAfterSeconds(), TPgObjectStore::RetryAfterSeconds);
    }
    ::testing::internal::GetCapturedStderr();
    // Neither instance sees the new data.xml, added.xml or step 1, so the section was lost whole,
    // not in part.
    for (TInstance* instance : {&FFirst, &FSecond}) {
      EXPECT_EQ(AllFiles(instance->Files), (TFiles{{"session:0/data.xml", "<data>old</data>"}}));
      EXPECT_EQ(instance->Records.Get("ContentSession", session)->at("step"), 0);
    }
    // The next locked call writes both.
    {
      // A fresh section on the same instance must commit normally once the server is back.
      TCommitScope scope;
      {
        IRecordLocks::TLock lock = FFirst.Records.RecordLocks("ContentSession").Lock(session);
        FFirst.Files.Write(KSession, "0/data.xml", "<data>again</data>");
        EXPECT_TRUE(FFirst.Records.Update("ContentSession", session, {{"step", 2}}));
      }
      EXPECT_NO_THROW(scope.Commit());
    }
    EXPECT_EQ(FSecond.Files.TryRead(KSession, "0/data.xml"), "<data>again</data>");
    EXPECT_EQ(FSecond.Records.Get("ContentSession", session)->at("step"), 2);
    // Leaves only what the next case writes; its session record is new, so records need no
    // cleanup.
    FFirst.Files.DeleteOwner(KSession);
  }
}

TEST_F(TPgFileSectionTest, AWriteThatFailsInASectionLeavesTheSectionsOtherWrites) {
  const TStoreId session = FFirst.Records.Add("ContentSession", {{"step", 0}});
  // Written before the trigger exists, so this one-piece content is committed and is what
  // letter.pdf must keep.
  FFirst.Files.Write(KSession, "0/letter.pdf", "%PDF-old");
  // The server refuses the third piece of any content.
  Sql("CREATE FUNCTION refuse_piece() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'disk full'; END $$");
  // Pieces are numbered from 0, so seq 2 is the third; a 300 KiB write in 100 KiB pieces reaches
  // it and fails, while the small writes here stay in piece 0.
  Sql("CREATE TRIGGER refuse_piece BEFORE INSERT ON scrivana_file_chunks FOR EACH ROW "
      "WHEN (NEW.seq = 2) EXECUTE FUNCTION refuse_piece()");
  {
    TCommitScope scope;
    {
      IRecordLocks::TLock lock = FFirst.Records.RecordLocks("ContentSession").Lock(session);
      EXPECT_TRUE(FFirst.Records.Update("ContentSession", session, {{"step", 1}}));
      // The refused write throws, but the section goes on: the update before it and the data.xml
      // write after it still commit, and letter.pdf keeps "%PDF-old".
      EXPECT_THROW(FFirst.Files.Write(KSession, "0/letter.pdf", std::string(300 * 1024, 'x')),
                   std::runtime_error);
      FFirst.Files.Write(KSession, "0/data.xml", "<data/>");
    }
    EXPECT_NO_THROW(scope.Commit());
  }
  EXPECT_EQ(FSecond.Records.Get("ContentSession", session)->at("step"), 1);
  EXPECT_EQ(AllFiles(FSecond.Files),
            (TFiles{{"session:0/data.xml", "<data/>"}, {"session:0/letter.pdf", "%PDF-old"}}));
  // The pieces inserted for the refused content leave no content row behind.
  EXPECT_EQ(Leftovers(), 0);
}

TEST_F(TPgFileSectionTest, AWriteOutsideASectionOfItsDatabaseIsCommittedAtOnce) {
  // No lock at all.
  FFirst.Files.Write(KSession, "0/alone.xml", "<alone/>");
  EXPECT_EQ(FSecond.Files.TryRead(KSession, "0/alone.xml"), "<alone/>");
  // A lock of another instance's database: its section is not this store's.
  const TStoreId session = FSecond.Records.Add("ContentSession", {});
  // Held to the end of the test on FSecond's database; if FFirst's writes joined that section, a
  // third instance would not see them.
  IRecordLocks::TLock lock = FSecond.Records.RecordLocks("ContentSession").Lock(session);
  FFirst.Files.Write(KSession, "0/beside.xml", "<beside/>");
  EXPECT_TRUE(FFirst.Files.Delete(KSession, "0/alone.xml"));
  // A third instance holding no lock shows only committed state: beside.xml written and alone.xml
  // deleted.
  TInstance third(FUrl);
  EXPECT_EQ(AllFiles(third.Files), (TFiles{{"session:0/beside.xml", "<beside/>"}}));
}

TEST_F(TPgFileSectionTest, AReadNeverAnswersAContentItsNameNoLongerPointsAt) {
  const std::string large(250 * 1024, 'L'); // three pieces
  FFirst.Files.Write(KSession, "0/data.xml", "<data>1</data>");
  FFirst.Files.Write(KSession, "0/large.pdf", large);
  // Read once by each, so that both keep the contents.
  ASSERT_EQ(FFirst.Files.TryRead(KSession, "0/data.xml"), "<data>1</data>");
  ASSERT_EQ(FSecond.Files.TryRead(KSession, "0/data.xml"), "<data>1</data>");
  ASSERT_EQ(FSecond.Files.TryRead(KSession, "0/large.pdf"), large);

  // Each change is made through FSecond and read through FFirst, whose earlier read of data.xml
  // must not be answered again after the name moved to other content.
  FSecond.Files.Write(KSession, "0/data.xml", "<data>2</data>");
  EXPECT_EQ(FFirst.Files.TryRead(KSession, "0/data.xml"), "<data>2</data>");
  // data.xml now points at the large content; FFirst must return all 250 KiB, not its earlier
  // "<data>1</data>".
  FSecond.Files.CopyFile(KSession, "0/large.pdf", KSession, "0/data.xml");
  EXPECT_EQ(FFirst.Files.TryRead(KSession, "0/data.xml"), large);
  EXPECT_TRUE(FSecond.Files.Delete(KSession, "0/data.xml"));
  EXPECT_EQ(FFirst.Files.TryRead(KSession, "0/data.xml"), std::nullopt);
  // The same bytes as the first read, but written again: they must still come back as the current
  // content.
  FSecond.Files.Write(KSession, "0/data.xml", "<data>1</data>");
  EXPECT_EQ(FFirst.Files.TryRead(KSession, "0/data.xml"), "<data>1</data>");
  EXPECT_EQ(FFirst.Files.TryRead(KSession, "0/large.pdf"), large);

  // A cache too small for the large file still reads it whole, every time.
  TPgFileStore small(FFirst.Database, 100 * 1024, 1024);
  // The second read checks that whatever the first one left behind does not cut the 250 KiB short.
  for (int read = 0; read < 2; ++read)
    EXPECT_EQ(small.TryRead(KSession, "0/large.pdf"), large);
}

} // namespace
} // namespace scrivana::store
