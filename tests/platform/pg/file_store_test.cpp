// The file store's contract, run against both implementations: folders in a temporary folder and
// the database of a throwaway cluster.

#include "platform/pg/pg_connection.h"
#include "platform/store/folder_file_store.h"
#include "platform/store/pg_file_store.h"
#include "support/pg_cluster.h"
#include "support/temp_folder.h"

#include <csignal>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>

namespace scrivana::store {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The two sessions share the kind "session" and differ only in number, so tests can check that
// files of 7 stay apart from those of 8; KDevice is a second kind with its own root.
const TFileOwner KSession{"session", 7};
const TFileOwner KOtherSession{"session", 8};
const TFileOwner KDevice{"device", 3};

// The size seeds the generator, so a given size gives the same bytes on every run and a failure
// repeats; each char keeps the low byte of a 32-bit draw.
std::string RandomBytes(std::size_t size) {
  std::mt19937 random(size);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  return bytes;
}

// One implementation with the means to provoke its faults.
struct TImplementation {
  // Passed to SCOPED_TRACE, so a failure tells which implementation it came from.
  std::string Name;
  std::unique_ptr<IFileStore> Store;
  // From BreakWrites until RepairWrites, a write of more than a few hundred kilobytes fails after
  // its first part went out.
  std::function<void()> BreakWrites;
  std::function<void()> RepairWrites;
  // What abandoned or replaced writes left behind in the storage: staged files in the folders,
  // contents no name points at in the database.
  std::function<long()> Leftovers;
};

// Every test gets a fresh temporary folder and a database of its own, so no test sees another's
// files, and loops over FImplementations to hold both stores to the same expectations.
class TFileStoreContractTest : public ::testing::Test {
protected:
  // FTemp is declared before FUrl and both before FImplementations, so the folder and the database
  // exist when the two builders below use them.
  TFileStoreContractTest() : FUrl(test::SharedPgCluster().CreateDatabase()) {
    FImplementations.push_back(FolderImplementation());
    FImplementations.push_back(PgImplementation());
  }

  // Each owner kind gets its own root under the temporary folder; files of session 7 land under
  // sessions/7, which the link test relies on.
  TImplementation FolderImplementation() {
    TImplementation folder;
    folder.Name = "folders";
    folder.Store =
        std::make_unique<TFolderFileStore>(std::map<std::string, stdfs::path, std::less<>>{
            {"session", FTemp / "sessions"}, {"device", FTemp / "devices"}});
    // The file size limit stops a write() partway with EFBIG, for root as for anyone.
    folder.BreakWrites = [] {
      // By default passing the size limit kills the process with SIGXFSZ; ignored, the write
      // returns EFBIG instead and the store sees an ordinary error.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      // Only the soft limit drops, to 256 KiB, so the 1 MiB write crosses it partway; the hard
      // limit stays, which lets RepairWrites raise the soft one again.
      limit.rlim_cur = 256 * 1024;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    };
    folder.RepairWrites = [] {
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      // A process may raise its soft limit up to the hard one, which lifts the cap for the writes
      // after repair.
      limit.rlim_cur = limit.rlim_max;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    };
    // Counts regular files lying directly in each kind folder; owner folders are directories and
    // don't count, and a kind folder that was never created counts zero.
    folder.Leftovers = [this] {
      long files = 0;
      for (const stdfs::path area : {FTemp / "sessions", FTemp / "devices"})
        if (stdfs::exists(area))
          for (const auto& entry : stdfs::directory_iterator(area))
            files += entry.is_regular_file();
      return files;
    };
    return folder;
  }

  // Pieces of 100 KiB: a 1 MiB content spans 11 of them, so the trigger on the third piece stops
  // it partway, while contents under 200 KiB never reach it.
  TImplementation PgImplementation() {
    TImplementation pg;
    pg.Name = "database";
    // Small pieces, so that a file of a few hundred kilobytes already spans several.
    pg.Store = std::make_unique<TPgFileStore>(
        std::make_shared<TPgDatabase>(pg::TPgConnectInfo{FUrl, {}}), 100 * 1024);
    // The server refuses the third piece of any content.
    pg.BreakWrites = [this] {
      // An exception raised in a BEFORE trigger aborts that insert; seq counts from 0, so seq 2 is
      // the third piece and the write fails after two went out.
      Sql("CREATE FUNCTION refuse_piece() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "RAISE EXCEPTION 'disk full'; END $$");
      Sql("CREATE TRIGGER refuse_piece BEFORE INSERT ON scrivana_file_chunks FOR EACH ROW "
          "WHEN (NEW.seq = 2) EXECUTE FUNCTION refuse_piece()");
    };
    // The trigger goes first, since the server won't drop a function a trigger still uses.
    pg.RepairWrites = [this] {
      Sql("DROP TRIGGER refuse_piece ON scrivana_file_chunks");
      Sql("DROP FUNCTION refuse_piece()");
    };
    // A content row no file name points at was left by a failed, abandoned, replaced or deleted
    // write.
    pg.Leftovers = [this] {
      return static_cast<long>(Sql("SELECT count(*) FROM scrivana_file_contents c WHERE NOT EXISTS "
                                   "(SELECT 1 FROM scrivana_files f WHERE f.content = c.id)")
                                   .Int(0, 0));
    };
    return pg;
  }

  // Opens its own connection on the first call and reuses it, apart from the store's TPgDatabase.
  pg::TPgResult Sql(const char* sql) {
    if (!FConnection)
      FConnection = std::make_unique<pg::TPgConnection>(pg::TPgConnectInfo{FUrl, {}});
    return FConnection->Exec(sql);
  }

  test::TTempFolder FTemp;
  std::string FUrl;
  std::unique_ptr<pg::TPgConnection> FConnection;
  std::vector<TImplementation> FImplementations;
};

TEST_F(TFileStoreContractTest, WritesReadsListsDeletesAndCopies) {
  // The length 16 keeps the embedded NUL and also takes the literal's terminating NUL, so the
  // bytes hold two zeros, 0xff, CR and LF that a text or C-string path would alter.
  const std::string binary("%PDF\0\xff\n\r binary", 16);
  for (TImplementation& impl : FImplementations) {
    SCOPED_TRACE(impl.Name);
    IFileStore& files = *impl.Store;
    files.Write(KSession, "f1.xml", "<form/>");
    files.Write(KSession, "0/contents.xml", "<contents/>");
    files.Write(KSession, "0/sub/letter", binary);
    // An empty file still exists and reads back as an empty string, not as nothing.
    files.Write(KSession, "0/empty", "");
    files.Write(KOtherSession, "f1.xml", "<other/>");

    EXPECT_EQ(files.TryRead(KSession, "0/sub/letter"), binary);
    EXPECT_EQ(files.TryRead(KSession, "0/empty"), "");
    EXPECT_EQ(files.TryRead(KSession, "0/missing"), std::nullopt);
    // Folder 0 exists only through the names under it, and reading it is a miss, not an error.
    EXPECT_EQ(files.TryRead(KSession, "0"), std::nullopt) << "a folder is not a file";
    EXPECT_TRUE(files.Exists(KSession, "0/empty"));
    EXPECT_FALSE(files.Exists(KSession, "0/missing"));
    // Full names are listed sorted and nested ones included; folders are not listed.
    EXPECT_THAT(files.List(KSession),
                ElementsAre("0/contents.xml", "0/empty", "0/sub/letter", "f1.xml"));
    EXPECT_EQ(files.TryRead(KOtherSession, "f1.xml"), "<other/>");
    // An owner with no files lists as empty rather than failing.
    EXPECT_THAT(files.List(KDevice), IsEmpty());

    files.Write(KSession, "0/contents.xml", "<contents>2</contents>");
    EXPECT_EQ(files.TryRead(KSession, "0/contents.xml"), "<contents>2</contents>");
    EXPECT_TRUE(files.Delete(KSession, "0/empty"));
    // Delete reports whether something was removed, so the second call returns false.
    EXPECT_FALSE(files.Delete(KSession, "0/empty"));
    EXPECT_FALSE(files.Exists(KSession, "0/empty"));

    // A copy of one file, then of the whole owner over what the device held before.
    files.CopyFile(KSession, "0/sub/letter", KDevice, "0/letter");
    EXPECT_EQ(files.TryRead(KDevice, "0/letter"), binary);
    EXPECT_THROW(files.CopyFile(KSession, "0/none", KDevice, "0/none"), std::runtime_error);
    files.Write(KDevice, "stale.xml", "<old/>");
    // CopyOwner replaces the device's whole set: both stale.xml and the earlier 0/letter are gone
    // afterwards.
    files.CopyOwner(KSession, KDevice);
    EXPECT_THAT(files.List(KDevice), ElementsAre("0/contents.xml", "0/sub/letter", "f1.xml"));
    EXPECT_EQ(files.TryRead(KDevice, "0/sub/letter"), binary);

    // The copy keeps its bytes when the source changes or goes.
    files.Write(KSession, "0/contents.xml", "<contents>3</contents>");
    EXPECT_EQ(files.TryRead(KDevice, "0/contents.xml"), "<contents>2</contents>");
    // Owners gives the numbers of a kind that hold files, in ascending order.
    EXPECT_THAT(files.Owners("session"), ElementsAre(7, 8));
    files.DeleteOwner(KSession);
    EXPECT_THAT(files.List(KSession), IsEmpty());
    EXPECT_EQ(files.TryRead(KDevice, "0/sub/letter"), binary);
    EXPECT_EQ(files.TryRead(KDevice, "f1.xml"), "<form/>");
    EXPECT_THAT(files.Owners("session"), ElementsAre(8));
    // Counted after the replaces and DeleteOwner, so neither may leave content behind.
    EXPECT_EQ(impl.Leftovers(), 0) << "replaced and deleted contents are gone";
  }
}

TEST_F(TFileStoreContractTest, RefusesNamesThatWouldLeaveTheOwner) {
  struct TCase {
    std::string Name;
    std::optional<std::string> Stored; // the name it is listed under; nothing: refused
  };
  // Dot and empty segments are folded away, while ".." refuses a name wherever it stands; "x..pdf"
  // passes because only a whole segment of ".." counts.
  const TCase cases[] = {
      {"a/./b.pdf", "a/b.pdf"},
      {"a//b.pdf", "a/b.pdf"},
      {"x..pdf", "x..pdf"},
      {"../8/f1.xml", std::nullopt},
      {"a/../../8/f1.xml", std::nullopt},
      {"a/../b.pdf", std::nullopt}, // refused even where it would come back
      {"/etc/passwd", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"a/", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (TImplementation& impl : FImplementations) {
    SCOPED_TRACE(impl.Name);
    IFileStore& files = *impl.Store;
    // Where the escapes would lead.
    files.Write(KOtherSession, "f1.xml", "<other/>");
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      // Accepts must agree with what Write does for the same name.
      EXPECT_EQ(files.Accepts(KSession, c.Name), c.Stored.has_value());
      if (c.Stored) {
        files.Write(KSession, c.Name, "written");
        EXPECT_EQ(files.TryRead(KSession, *c.Stored), "written");
        // Deleting under the unfolded name proves it maps to the same file, and it leaves the
        // owner empty for the check below.
        EXPECT_TRUE(files.Delete(KSession, c.Name));
      } else {
        // A refused name throws only on Write; reading and deleting it just report that nothing is
        // there.
        EXPECT_THROW(files.Write(KSession, c.Name, "escaped"), EFileNameRefused);
        EXPECT_EQ(files.TryRead(KSession, c.Name), std::nullopt);
        EXPECT_FALSE(files.Delete(KSession, c.Name));
      }
    }
    EXPECT_THAT(files.List(KSession), IsEmpty());
    // The other session's file is untouched, so no escape reached it.
    EXPECT_EQ(files.TryRead(KOtherSession, "f1.xml"), "<other/>");
  }
}

TEST_F(TFileStoreContractTest, ALinkOutOfTheOwnersFolderIsRefused) {
  // Only the folder store has links, so only the first implementation is checked.
  IFileStore& files = *FImplementations[0].Store;
  files.Write(KOtherSession, "1/secret.pdf", "secret");
  files.Write(KSession, "1/mine.pdf", "mine");
  // Folder 0 must exist before the link p1 can be made inside it.
  stdfs::create_directories(FTemp / "sessions" / "7" / "0");
  // other leads into session 8's folder, and p1 leads from folder 0 into the owner's own folder 1.
  stdfs::create_directory_symlink(FTemp / "sessions" / "8", FTemp / "sessions" / "7" / "other");
  stdfs::create_directory_symlink(FTemp / "sessions" / "7" / "1",
                                  FTemp / "sessions" / "7" / "0" / "p1");
  // The relative target resolves against the link's own folder, so same.pdf points at 1/mine.pdf.
  stdfs::create_symlink("mine.pdf", FTemp / "sessions" / "7" / "1" / "same.pdf");
  EXPECT_EQ(files.TryRead(KSession, "other/1/secret.pdf"), std::nullopt);
  EXPECT_THROW(files.Write(KSession, "other/1/secret.pdf", "x"), EFileNameRefused);
  // Nor out of the sub-folder a name starts with (a patient's folder).
  EXPECT_FALSE(files.Accepts(KSession, "0/p1/mine.pdf"));
  EXPECT_EQ(files.TryRead(KSession, "0/p1/mine.pdf"), std::nullopt);
  // A link that stays inside is an ordinary name.
  EXPECT_EQ(files.TryRead(KSession, "1/same.pdf"), "mine");
  EXPECT_EQ(files.TryRead(KOtherSession, "1/secret.pdf"), "secret");
}

TEST_F(TFileStoreContractTest, KeepsALargeFileWholeAndStagesItForALaterCommit) {
  // Three MiB and 7 bytes is 31 pieces of 100 KiB, the last one partial.
  const std::string large = RandomBytes(3 * 1024 * 1024 + 7);
  for (TImplementation& impl : FImplementations) {
    SCOPED_TRACE(impl.Name);
    IFileStore& files = *impl.Store;
    files.Write(KSession, "0/large.pdf", large);
    EXPECT_EQ(files.TryRead(KSession, "0/large.pdf"), large);

    // A staged content has no name until Commit; the name is checked only then.
    std::unique_ptr<IStagedFile> staged = files.Stage(KSession, large + "signed");
    EXPECT_EQ(files.TryRead(KSession, "0/large_signed.pdf"), std::nullopt);
    // A refused Commit leaves the staged file usable, so the next Commit still works.
    EXPECT_THROW(staged->Commit(KSession, "../x.pdf"), EFileNameRefused);
    staged->Commit(KSession, "0/large_signed.pdf");
    EXPECT_EQ(files.TryRead(KSession, "0/large_signed.pdf"), large + "signed");
    // A staged file commits once, and a second Commit throws logic_error.
    EXPECT_THROW(staged->Commit(KSession, "0/again.pdf"), std::logic_error);
    { const auto abandoned = files.Stage(KSession, "never wanted"); }
    EXPECT_THAT(files.List(KSession), ElementsAre("0/large.pdf", "0/large_signed.pdf"));
    EXPECT_EQ(impl.Leftovers(), 0) << "an abandoned staged file leaves nothing";
  }
  // Both large contents take 31 pieces each, so the table holds at least 62 rows.
  EXPECT_GE(Sql("SELECT count(*) FROM scrivana_file_chunks").Int(0, 0), 2 * 31)
      << "the database keeps a large file in pieces";
}

TEST_F(TFileStoreContractTest, AWriteThatFailsHalfwayLeavesTheOldContent) {
  const std::string old = "%PDF-old";
  const std::string large = RandomBytes(1024 * 1024);
  for (TImplementation& impl : FImplementations) {
    SCOPED_TRACE(impl.Name);
    IFileStore& files = *impl.Store;
    files.Write(KSession, "0/letter.pdf", old);
    impl.BreakWrites();
    // Any exception is accepted, as the two stores fail for different reasons: a refused write, or
    // a refused piece.
    EXPECT_ANY_THROW(files.Write(KSession, "0/letter.pdf", large));
    EXPECT_ANY_THROW(files.Write(KSession, "0/new.pdf", large));
    // Staging the same large content fails as well, and must leave nothing behind.
    EXPECT_ANY_THROW(files.Stage(KSession, large));
    impl.RepairWrites();
    EXPECT_EQ(files.TryRead(KSession, "0/letter.pdf"), old);
    EXPECT_THAT(files.List(KSession), ElementsAre("0/letter.pdf"));
    EXPECT_EQ(impl.Leftovers(), 0) << "the failed writes left nothing behind";
    // After the repair the same write succeeds, so the failed attempts left nothing in its way.
    files.Write(KSession, "0/letter.pdf", large);
    EXPECT_EQ(files.TryRead(KSession, "0/letter.pdf"), large);
  }
}

} // namespace
} // namespace scrivana::store
