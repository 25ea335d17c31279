#include "platform/store/commit_scope.h"
#include "platform/store/object_store.h"
#include "platform/store/store_files.h"
#include "platform/store/store_test_folder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <system_error>
#include <thread>

namespace scrivana::store {
namespace {

using nlohmann::ordered_json;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using testing::ReadText;
using testing::ReopenAndSnapshot;
using testing::Snapshot;
using testing::TestTables;
using testing::WriteText;

// The real file steps, with the n-th step after Arm (from 0, Remove not counted) failing as a
// full disk would: a failing Write leaves half of its bytes behind. GateNextSync makes the next
// Sync wait until the test opens the gate, so that other writers can pile up behind it.
class TFaultyFiles final : public IStoreFiles {
public:
  int Create(const std::filesystem::path& path) override {
    if (++FCreates == FFailCreate)
      Fail();
    Step();
    return FReal->Create(path);
  }
  void Write(int file, std::string_view bytes) override {
    FBytes += bytes.size();
    if (Failing()) {
      FReal->Write(file, bytes.substr(0, bytes.size() / 2));
      Fail();
    }
    FReal->Write(file, bytes);
  }
  void Sync(int file) override {
    {
      std::unique_lock lock(FGateMutex);
      if (FGated && !FSyncEntered) {
        FSyncEntered = true;
        FGateChanged.notify_all();
        FGateChanged.wait(lock, [this] { return FGateOpen; });
        FGated = false;
      }
    }
    ++FSyncs;
    Step();
    FReal->Sync(file);
  }
  void Close(int file) override {
    if (Failing()) {
      FReal->Close(file);
      Fail();
    }
    FReal->Close(file);
  }
  void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    Step();
    FReal->Rename(from, to);
  }
  void SyncFolder(const std::filesystem::path& folder) override {
    Step();
    FReal->SyncFolder(folder);
  }
  void Remove(const std::filesystem::path& path) noexcept override { FReal->Remove(path); }
  std::string ReadAt(int file, std::uint64_t offset, std::size_t length) override {
    ++FReadAts;
    if (FFailReads)
      throw std::system_error(EIO, std::generic_category(), "Cannot read the store file");
    return IStoreFiles::ReadAt(file, offset, length);
  }

  // The n-th step from now fails; -1 disarms.
  void Arm(int failAt) {
    FStep = 0;
    FFailAt = failAt;
  }
  void FailCreateNumber(int create) { FFailCreate = create; }
  int Creates() const { return FCreates; }
  int Syncs() const { return FSyncs; }
  int ReadAts() const { return FReadAts; }
  void FailReads(bool fail) { FFailReads = fail; }
  std::size_t BytesWritten() const { return FBytes; }
  void GateNextSync() {
    std::lock_guard lock(FGateMutex);
    FGated = true;
    FSyncEntered = false;
    FGateOpen = false;
  }
  void WaitUntilSyncEntered() {
    std::unique_lock lock(FGateMutex);
    FGateChanged.wait(lock, [this] { return FSyncEntered; });
  }
  void OpenGate() {
    std::lock_guard lock(FGateMutex);
    FGateOpen = true;
    FGateChanged.notify_all();
  }

private:
  bool Failing() { return FStep++ == FFailAt; }
  void Step() {
    if (Failing())
      Fail();
  }
  [[noreturn]] static void Fail() {
    throw std::system_error(ENOSPC, std::generic_category(), "Cannot write the store file");
  }

  std::shared_ptr<IStoreFiles> FReal = PosixStoreFiles();
  std::atomic<int> FStep{0};
  std::atomic<int> FFailAt{-1};
  std::atomic<int> FCreates{0};
  std::atomic<int> FFailCreate{0};
  std::atomic<int> FSyncs{0};
  std::atomic<int> FReadAts{0};
  std::atomic<bool> FFailReads{false};
  std::atomic<std::size_t> FBytes{0};
  std::mutex FGateMutex;
  std::condition_variable FGateChanged;
  bool FGated = false;
  bool FSyncEntered = false;
  bool FGateOpen = false;
};

class TStoreDurabilityTest : public ::testing::TestWithParam<bool> {
protected:
  // Run with every table kept in memory, and again with every table kept on disk.
  std::vector<TTableDef> Tables() const { return TestTables(GetParam()); }
  std::filesystem::path File() const { return FFolder.Path() / "scrivana.json"; }
  std::filesystem::path Journal() const { return FFolder.Path() / "scrivana.json.journal"; }

  void WaitForChangeCount(const IObjectStore& store, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (store.ChangeCount() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(store.ChangeCount(), count);
  }

  // What a crash at this instant would leave: the store's files copied to a folder of their own.
  std::filesystem::path CrashImage(const std::string& name) const {
    const std::filesystem::path folder = FFolder.Path() / name;
    std::filesystem::create_directory(folder);
    for (const std::filesystem::path& file : {File(), Journal()})
      if (std::filesystem::exists(file))
        std::filesystem::copy_file(file, folder / file.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    return folder / "scrivana.json";
  }

  // A store whose tables hold what the tests below change.
  void Seed() {
    std::filesystem::remove(Journal());
    TObjectStore seed(Tables(), File());
    seed.Add("Device", {{"GUID", "a"}});
    seed.Add("Device", {{"GUID", "b"}});
    seed.Add("ContentSession", {{"SID", 9}});
  }

  testing::TTempFolder FFolder;
};

TEST_P(TStoreDurabilityTest, AFailedWriteLeavesTheOldOrTheNewStore) {
  Seed();
  const std::string seedText = ReadText(File());

  struct TCase {
    const char* name;
    std::function<void(IObjectStore&)> change;
  };
  const TCase cases[] = {
      {"add",
       [](IObjectStore& s) {
         s.Add("Device", {{"GUID", "c"}});
       }},
      {"update",
       [](IObjectStore& s) {
         s.Update("Device", 1, {{"GUID", "changed"}});
       }},
      {"delete", [](IObjectStore& s) { s.Delete("ContentSession", 1); }},
  };
  // The first change after opening writes the whole file and starts the journal (ten steps:
  // create, write, sync and close the file; create, write and sync the journal; rename both; sync
  // the folder); a later one is appended to the journal (write, sync).
  struct TPath {
    const char* name;
    bool warm;
    int steps;
  };
  for (const TPath path : {TPath{"whole file", false, 10}, TPath{"journal append", true, 2}}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(path.name) + ", " + c.name);
      const auto warmUp = [&](IObjectStore& s) {
        if (path.warm)
          s.Update("Device", 2, {{"GUID", "warm"}});
      };
      const auto reset = [&] {
        std::filesystem::remove(Journal());
        WriteText(File(), seedText);
      };
      reset();
      ordered_json before, after;
      {
        TObjectStore clean(Tables(), File());
        warmUp(clean);
        before = Snapshot(clean);
        c.change(clean);
        after = Snapshot(clean);
      }
      ASSERT_NE(after, before);

      for (int n = 0; n < 20; ++n) {
        SCOPED_TRACE("file step " + std::to_string(n) + " fails");
        reset();
        auto files = std::make_shared<TFaultyFiles>();
        TObjectStore store(Tables(), File(), files);
        warmUp(store);
        files->Arm(n);
        try {
          c.change(store);
        } catch (const std::system_error& e) {
          EXPECT_THAT(e.what(), HasSubstr("No space left on device"));
          EXPECT_THAT(ReopenAndSnapshot(File()), AnyOf(Eq(before), Eq(after)));
          EXPECT_FALSE(std::filesystem::exists(File().string() + ".tmp"));
          EXPECT_FALSE(std::filesystem::exists(Journal().string() + ".tmp"));
          // The change stayed in memory, and the next write makes it durable, with the whole
          // file rather than after a journal that may end in half an entry.
          EXPECT_EQ(Snapshot(store), after);
          files->Arm(-1);
          store.Add("ContentSession", {{"SID", 10}});
          ordered_json afterNext = after;
          afterNext["ContentSession"].push_back(
              {{"ID", store.List("ContentSession").back().Id}, {"Fields", {{"SID", 10}}}});
          EXPECT_EQ(ReopenAndSnapshot(File()), afterNext);
          continue;
        }
        // Acknowledged, so it survives a reopen. Every step has been failed once before this.
        EXPECT_EQ(n, path.steps);
        EXPECT_EQ(ReopenAndSnapshot(File()), after);
        break;
      }
    }
  }
}

TEST_P(TStoreDurabilityTest, AChangeAppendsItsOwnRecordWhateverTheSizeOfTheStore) {
  // Two thousand stored records of about 1 KB each.
  std::string text = "[{\"Device\":[";
  for (int id = 1; id <= 2000; ++id)
    text +=
        (id > 1 ? "," : "") + ordered_json{{"ID", id}, {"notes", std::string(1000, 'n')}}.dump();
  text += "]},{\"ContentSession\":[]}]";
  WriteText(File(), text);

  auto files = std::make_shared<TFaultyFiles>();
  TObjectStore store(Tables(), File(), files);
  store.Update("Device", 1, {{"notes", "first"}});
  EXPECT_GT(files->BytesWritten(), 2000u * 1000u) << "the first change writes the whole file";
  for (int round = 0; round < 5; ++round) {
    const std::size_t before = files->BytesWritten();
    store.Update("Device", 1500, {{"notes", "round " + std::to_string(round)}});
    EXPECT_LT(files->BytesWritten() - before, 100u);
  }
  EXPECT_EQ(files->Creates(), 2) << "no whole-file write after the first";
  EXPECT_EQ(ReopenAndSnapshot(File()), Snapshot(store));
}

TEST_P(TStoreDurabilityTest, TheJournalIsFoldedIntoTheFileOnceItOutgrowsIt) {
  auto files = std::make_shared<TFaultyFiles>();
  TObjectStore store(Tables(), File(), files);
  const std::string big(512 * 1024, 'x');
  store.Add("Device", {{"GUID", "a"}, {"notes", big}});
  // 8 MiB of journal, in half-megabyte updates of one record, is folded at least once.
  for (int round = 0; round < 20; ++round)
    store.Update("Device", 1, {{"GUID", "a"}, {"notes", big}, {"round", round}});
  EXPECT_GE(files->Creates(), 4);
  EXPECT_LT(std::filesystem::file_size(Journal()), 9u << 20);
  EXPECT_EQ(ReopenAndSnapshot(File()), Snapshot(store));
}

TEST_P(TStoreDurabilityTest, ARecordKeptOnDiskIsReadBackFromTheFilesOnEveryRead) {
  const bool onDisk = GetParam();
  auto files = std::make_shared<TFaultyFiles>();
  TObjectStore store(Tables(), File(), files);
  store.Add("Device", {{"GUID", "a"}, {"name", "first"}}); // the whole file
  store.Add("Device", {{"GUID", "b"}});                    // a journal append
  store.Update("Device", 1, {{"GUID", "a"}, {"name", "changed"}});
  const ordered_json changed{{"GUID", "a"}, {"name", "changed"}};

  // From the journal, then from the file after a fold: each read is one read of the disk.
  for (const bool folded : {false, true}) {
    SCOPED_TRACE(folded ? "from the store file" : "from the journal");
    if (folded)
      store.Flush();
    const int reads = files->ReadAts();
    EXPECT_EQ(store.Get("Device", 1), changed);
    EXPECT_EQ(store.FindFirst("Device", "GUID", "b").value().Id, 2);
    EXPECT_EQ(files->ReadAts() - reads, onDisk ? 2 : 0);
  }

  files->FailReads(true);
  if (onDisk) {
    EXPECT_THROW(store.Get("Device", 1), std::system_error);
    EXPECT_THROW(store.List("Device"), std::system_error);
  } else {
    EXPECT_EQ(store.Get("Device", 1), changed);
  }
  files->FailReads(false);
  EXPECT_EQ(store.Get("Device", 1), changed);

  // A file cut short under the store: the lost record is an error, not a wrong record.
  std::filesystem::resize_file(File(), 10);
  if (onDisk) {
    EXPECT_THROW(store.Get("Device", 2), std::system_error);
  } else {
    EXPECT_EQ(store.Get("Device", 2), (ordered_json{{"GUID", "b"}}));
  }
}

TEST_P(TStoreDurabilityTest, AJournalCutShortByACrashLosesOnlyTheUnfinishedEntry) {
  TObjectStore store(Tables(), File());
  store.Add("Device", {{"GUID", "a"}});        // the whole file
  store.Update("Device", 1, {{"GUID", "a2"}}); // journal entry 1
  store.Add("ContentSession", {{"SID", 7}});   // journal entry 2
  const ordered_json beforeLast = Snapshot(store);
  store.Delete("Device", 1); // journal entry 3: the one damaged below
  const ordered_json all = Snapshot(store);
  const std::filesystem::path image = CrashImage("crash");
  const std::string journal = ReadText(Journal());
  // Entries are "<length> <crc>\n<payload>\n", and these payloads hold no line feed.
  const std::size_t lastPayload = journal.rfind('\n', journal.size() - 2) + 1;
  const std::size_t lastEntry = journal.rfind('\n', lastPayload - 2) + 1;
  ASSERT_EQ(journal.substr(lastPayload, 10), "{\"delete\":");

  struct TCase {
    const char* name;
    std::string journal;
    ordered_json expected;
  };
  std::string flipped = journal;
  flipped[lastPayload + 2] ^= 0x20;
  const TCase cases[] = {
      {"intact", journal, all},
      {"last line feed missing", journal.substr(0, journal.size() - 1), beforeLast},
      {"half the last payload", journal.substr(0, lastPayload + 5), beforeLast},
      {"only the last head", journal.substr(0, lastPayload), beforeLast},
      {"half the last head", journal.substr(0, lastEntry + 4), beforeLast},
      {"a changed byte in the last payload", flipped, beforeLast},
      {"stray bytes after the last entry", journal + "12 0000", all},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(image.string() + ".journal", c.journal);
    EXPECT_EQ(ReopenAndSnapshot(image), c.expected);
    EXPECT_EQ(ReadText(image.string() + ".journal"), c.journal) << "opening writes nothing";
  }
}

TEST_P(TStoreDurabilityTest, ACrashBetweenTheFileAndTheJournalRenamesLosesNothing) {
  TObjectStore store(Tables(), File());
  store.Add("Device", {{"GUID", "a"}});
  store.Add("Device", {{"GUID", "b"}});
  store.Update("Device", 1, {{"GUID", "a2"}});
  store.Delete("Device", 2);
  const std::string oldJournal = ReadText(Journal());
  store.Add("Device", {{"GUID", "c"}});
  store.Flush();
  // The new file beside the journal it replaces: replaying it again repeats what the file holds.
  const std::filesystem::path image = CrashImage("crash");
  WriteText(image.string() + ".journal", oldJournal);
  EXPECT_EQ(ReopenAndSnapshot(image), Snapshot(store));
  TObjectStore reopened(Tables(), image);
  EXPECT_EQ(reopened.Add("Device", {{"GUID", "d"}}), 4) << "a replayed delete's ID stays used";
}

TEST_P(TStoreDurabilityTest, ChangesArrivingDuringAWriteShareTheNextOne) {
  auto files = std::make_shared<TFaultyFiles>();
  TObjectStore store(Tables(), File(), files);
  for (const bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "journal appends" : "whole-file write first");
    const std::uint64_t changes = store.ChangeCount();
    const int syncs = files->Syncs();
    files->GateNextSync();
    std::vector<std::thread> writers;
    writers.emplace_back([&] { store.Add("Device", {{"GUID", "first"}}); });
    files->WaitUntilSyncEntered();
    for (int i = 0; i < 5; ++i)
      writers.emplace_back([&, i] {
        store.Add("Device", {{"GUID", "later" + std::to_string(i)}});
      });
    WaitForChangeCount(store, changes + 6);
    files->OpenGate();
    for (std::thread& writer : writers)
      writer.join();
    // One append (one sync) for the five later changes, after the first change's write (two
    // syncs for the whole file and the new journal, one for an append).
    EXPECT_EQ(files->Syncs() - syncs, warm ? 2 : 3);
    EXPECT_EQ(ReopenAndSnapshot(File()), Snapshot(store));
  }
  EXPECT_EQ(store.List("Device").size(), 12u);
}

TEST_P(TStoreDurabilityTest, EveryWriterAFailedSharedWriteCoveredIsTold) {
  auto files = std::make_shared<TFaultyFiles>();
  TObjectStore store(Tables(), File(), files);
  store.Add("Device", {{"GUID", "warm-up"}});
  files->GateNextSync();
  std::thread first([&] { store.Add("Device", {{"GUID", "first"}}); });
  files->WaitUntilSyncEntered();
  std::atomic<int> failures{0};
  std::vector<std::thread> later;
  for (int i = 0; i < 3; ++i)
    later.emplace_back([&, i] {
      try {
        store.Add("Device", {{"GUID", "later" + std::to_string(i)}});
      } catch (const std::system_error&) {
        ++failures;
      }
    });
  WaitForChangeCount(store, 5);
  // The first append's sync goes through; the shared append's write fails half-way.
  files->Arm(1);
  files->OpenGate();
  first.join();
  for (std::thread& t : later)
    t.join();

  EXPECT_EQ(failures, 3);
  // The two acknowledged changes are on the disk; whole entries of the failed batch before the
  // point where its write stopped may be too (as after a crash), the rest is not.
  const ordered_json reopened = ReopenAndSnapshot(File());
  ASSERT_GE(reopened["Device"].size(), 2u);
  EXPECT_LT(reopened["Device"].size(), 5u);
  EXPECT_EQ(reopened["Device"][1]["Fields"]["GUID"], "first");
  store.Flush();
  EXPECT_EQ(ReopenAndSnapshot(File())["Device"].size(), 5u);
  EXPECT_EQ(ReadText(Journal()), "scrivana-store-journal 2 {\"ContentSession\":1,\"Device\":6}\n");
}

TEST_P(TStoreDurabilityTest, EverythingAcknowledgedUnderConcurrentChangesIsInTheFile) {
  constexpr int KThreads = 8;
  constexpr int KRounds = 12;
  std::vector<std::vector<std::pair<TStoreId, std::string>>> acknowledged(KThreads);
  {
    TObjectStore store(Tables(), File());
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop) {
        TStoreId previous = 0;
        for (const TStoredRecord& record : store.List("Device")) {
          EXPECT_GT(record.Id, previous);
          previous = record.Id;
          // The record may have changed since the list was taken; the index never disagrees
          // with the record it points to.
          const auto found = store.FindFirst("Device", "GUID", record.Fields["GUID"]);
          if (found) {
            EXPECT_EQ(found->Fields["GUID"], record.Fields["GUID"]);
          }
        }
      }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < KThreads; ++t)
      writers.emplace_back([&, t] {
        for (int round = 0; round < KRounds; ++round) {
          const std::string guid = std::to_string(t) + "-" + std::to_string(round);
          const TStoreId id = store.Add("Device", {{"GUID", guid}, {"round", round}});
          const std::string renamed = guid + "-updated";
          EXPECT_TRUE(store.Update("Device", id, {{"GUID", renamed}, {"round", round}}));
          acknowledged[t].emplace_back(id, renamed);
          if (round % 3 == 0)
            store.Add("ContentSession", {{"SID", t * 100 + round}});
        }
      });
    for (std::thread& writer : writers)
      writer.join();
    stop = true;
    reader.join();
    EXPECT_EQ(store.ChangeCount(), KThreads * (2 * KRounds + KRounds / 3));
  }
  // Only the reopened file is asked, not the store that made the changes.
  TObjectStore reopened(Tables(), File());
  EXPECT_EQ(reopened.List("Device").size(), static_cast<std::size_t>(KThreads * KRounds));
  EXPECT_EQ(reopened.List("ContentSession").size(), static_cast<std::size_t>(KThreads * 4));
  for (const auto& perThread : acknowledged)
    for (const auto& [id, guid] : perThread) {
      const std::optional<TStoredRecord> found = reopened.FindFirst("Device", "GUID", guid);
      ASSERT_TRUE(found) << guid;
      EXPECT_EQ(found->Id, id);
    }
}

TEST_P(TStoreDurabilityTest, ACommitScopeSyncsEachStoreOnceWhenItCommits) {
  auto files = std::make_shared<TFaultyFiles>();
  auto auditFiles = std::make_shared<TFaultyFiles>();
  TObjectStore store(Tables(), File(), files);
  TObjectStore audit(Tables(), FFolder.Path() / "audit.json", auditFiles);
  store.Add("Device", {{"GUID", "warm-up"}});
  audit.Add("Device", {{"GUID", "warm-up"}});
  const ordered_json before = Snapshot(store);
  const int syncs = files->Syncs();
  const int auditSyncs = auditFiles->Syncs();
  {
    TCommitScope commit;
    store.Add("Device", {{"GUID", "a"}});
    ASSERT_TRUE(store.Update("Device", 1, {{"GUID", "changed"}}));
    {
      TCommitScope inner;
      ASSERT_TRUE(store.Put({{"ContentSession", 0, {{"SID", 3}}}, {"Device", 2, {{"GUID", "b"}}}})
                      .has_value());
      audit.Add("Device", {{"GUID", "event"}});
      inner.Commit(); // the outermost scope commits
    }
    // Applied in memory, on no disk yet: a crash now keeps the store as it was.
    EXPECT_EQ(store.Get("Device", 2).value()["GUID"], "b");
    EXPECT_EQ(files->Syncs(), syncs);
    EXPECT_EQ(auditFiles->Syncs(), auditSyncs);
    EXPECT_EQ(ReopenAndSnapshot(CrashImage("before-commit")), before);
    commit.Commit();
    EXPECT_EQ(files->Syncs() - syncs, 1);
    EXPECT_EQ(auditFiles->Syncs() - auditSyncs, 1);
    EXPECT_EQ(ReopenAndSnapshot(CrashImage("after-commit")), Snapshot(store));
    EXPECT_EQ(TObjectStore(Tables(), FFolder.Path() / "audit.json").List("Device").size(), 2u);
  }
  // Outside a scope a write is durable when it returns, as ever.
  store.Add("Device", {{"GUID", "c"}});
  EXPECT_EQ(files->Syncs() - syncs, 2);
}

TEST_P(TStoreDurabilityTest, AWriteThatFailsInACommitScopeFailsItsCommitNotItsReaders) {
  auto files = std::make_shared<TFaultyFiles>();
  TObjectStore store(Tables(), File(), files);
  store.Add("Device", {{"GUID", "warm-up"}});
  TCommitScope commit;
  store.Add("Device", {{"GUID", "a"}});
  files->Arm(0);
  std::thread reader([&] {
    TCommitScope readerScope;
    EXPECT_EQ(store.List("Device").size(), 2u);
    EXPECT_NO_THROW(readerScope.Commit());
  });
  reader.join();
  EXPECT_THROW(commit.Commit(), std::system_error);
  store.Flush();
  EXPECT_EQ(ReopenAndSnapshot(File()), Snapshot(store));
}

TEST_P(TStoreDurabilityTest, AReadInACommitScopeWaitsForTheChangesItSaw) {
  auto files = std::make_shared<TFaultyFiles>();
  TObjectStore store(Tables(), File(), files);
  store.Add("Device", {{"GUID", "warm-up"}});
  TCommitScope writer;
  store.Add("Device", {{"GUID", "unsynced"}});
  std::thread reader([&] {
    TCommitScope readerScope;
    EXPECT_TRUE(store.FindFirst("Device", "GUID", "unsynced"));
    readerScope.Commit();
    // What the reader saw is on the disk before it could answer.
    EXPECT_EQ(ReopenAndSnapshot(CrashImage("after-read")), Snapshot(store));
  });
  reader.join();
  const int syncs = files->Syncs();
  writer.Commit(); // nothing left to sync
  EXPECT_EQ(files->Syncs(), syncs);
}

INSTANTIATE_TEST_SUITE_P(, TStoreDurabilityTest, ::testing::Bool(), testing::KeepingName);

} // namespace
} // namespace scrivana::store
