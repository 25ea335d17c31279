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

// The real file steps, with the n-th step (from 0, Remove not counted) failing as a full disk
// would: a failing Write leaves half of its bytes behind. Optionally the first Sync waits until
// the test opens the gate, so that other writers can pile up behind it.
class TFaultyFiles final : public IStoreFiles {
public:
  explicit TFaultyFiles(int failAt = -1, bool gateFirstSync = false)
      : FFailAt(failAt), FGated(gateFirstSync) {}

  int Create(const std::filesystem::path& path) override {
    if (++FCreates == FFailCreate)
      Fail();
    Step();
    return FReal->Create(path);
  }
  void Write(int file, std::string_view bytes) override {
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
      }
    }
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

  void FailCreateNumber(int create) { FFailCreate = create; }
  void Disarm() { FFailAt = -1; }
  int Creates() const { return FCreates; }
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
  std::atomic<int> FFailAt;
  std::atomic<int> FCreates{0};
  std::atomic<int> FFailCreate{0};
  bool FGated;
  std::mutex FGateMutex;
  std::condition_variable FGateChanged;
  bool FSyncEntered = false;
  bool FGateOpen = false;
};

class TStoreDurabilityTest : public ::testing::Test {
protected:
  std::filesystem::path File() const { return FFolder.Path() / "scrivana.json"; }
  std::filesystem::path TempFile() const { return FFolder.Path() / "scrivana.json.tmp"; }

  void WaitForChangeCount(const IObjectStore& store, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (store.ChangeCount() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(store.ChangeCount(), count);
  }

  testing::TTempFolder FFolder;
};

TEST_F(TStoreDurabilityTest, AFailedWriteLeavesTheOldOrTheNewStore) {
  {
    TObjectStore seed(TestTables(), File());
    seed.Add("Device", {{"GUID", "a"}});
    seed.Add("Device", {{"GUID", "b"}});
    seed.Add("ContentSession", {{"SID", 9}});
  }
  const std::string beforeText = ReadText(File());
  const ordered_json before = ReopenAndSnapshot(File());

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
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(File(), beforeText);
    ordered_json after;
    {
      TObjectStore clean(TestTables(), File());
      c.change(clean);
      after = Snapshot(clean);
    }
    ASSERT_NE(after, before);

    for (int n = 0; n < 20; ++n) {
      SCOPED_TRACE("file step " + std::to_string(n) + " fails");
      WriteText(File(), beforeText);
      auto files = std::make_shared<TFaultyFiles>(n);
      TObjectStore store(TestTables(), File(), files);
      try {
        c.change(store);
      } catch (const std::system_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("No space left on device"));
        EXPECT_THAT(ReopenAndSnapshot(File()), AnyOf(Eq(before), Eq(after)));
        EXPECT_FALSE(std::filesystem::exists(TempFile()));
        // The change stayed in memory, and the next write makes it durable.
        EXPECT_EQ(Snapshot(store), after);
        files->Disarm();
        store.Flush();
        EXPECT_EQ(ReopenAndSnapshot(File()), after);
        continue;
      }
      // Acknowledged, so it survives a reopen. Create, Write, Sync, Close, Rename and the folder
      // sync have each been failed once before this.
      EXPECT_EQ(n, 6);
      EXPECT_EQ(ReopenAndSnapshot(File()), after);
      break;
    }
  }
}

TEST_F(TStoreDurabilityTest, ChangesArrivingDuringAWriteShareTheNextOne) {
  auto files = std::make_shared<TFaultyFiles>(-1, /*gateFirstSync=*/true);
  TObjectStore store(TestTables(), File(), files);
  std::vector<std::thread> writers;
  writers.emplace_back([&] { store.Add("Device", {{"GUID", "first"}}); });
  files->WaitUntilSyncEntered();
  for (int i = 0; i < 5; ++i)
    writers.emplace_back([&, i] { store.Add("Device", {{"GUID", "later" + std::to_string(i)}}); });
  WaitForChangeCount(store, 6);
  files->OpenGate();
  for (std::thread& writer : writers)
    writer.join();

  EXPECT_EQ(files->Creates(), 2) << "one write for the first change, one for the five others";
  EXPECT_EQ(ReopenAndSnapshot(File()), Snapshot(store));
  EXPECT_EQ(store.List("Device").size(), 6u);
}

TEST_F(TStoreDurabilityTest, EveryWriterAFailedSharedWriteCoveredIsTold) {
  auto files = std::make_shared<TFaultyFiles>(-1, /*gateFirstSync=*/true);
  files->FailCreateNumber(2);
  TObjectStore store(TestTables(), File(), files);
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
  WaitForChangeCount(store, 4);
  files->OpenGate();
  first.join();
  for (std::thread& t : later)
    t.join();

  EXPECT_EQ(failures, 3);
  EXPECT_EQ(files->Creates(), 2);
  EXPECT_EQ(ReopenAndSnapshot(File())["Device"].size(), 1u);
  store.Flush();
  EXPECT_EQ(files->Creates(), 3);
  EXPECT_EQ(ReopenAndSnapshot(File())["Device"].size(), 4u);
}

TEST_F(TStoreDurabilityTest, EverythingAcknowledgedUnderConcurrentChangesIsInTheFile) {
  constexpr int KThreads = 8;
  constexpr int KRounds = 12;
  std::vector<std::vector<std::pair<TStoreId, std::string>>> acknowledged(KThreads);
  {
    TObjectStore store(TestTables(), File());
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
  TObjectStore reopened(TestTables(), File());
  EXPECT_EQ(reopened.List("Device").size(), static_cast<std::size_t>(KThreads * KRounds));
  EXPECT_EQ(reopened.List("ContentSession").size(), static_cast<std::size_t>(KThreads * 4));
  for (const auto& perThread : acknowledged)
    for (const auto& [id, guid] : perThread) {
      const std::optional<TStoredRecord> found = reopened.FindFirst("Device", "GUID", guid);
      ASSERT_TRUE(found) << guid;
      EXPECT_EQ(found->Id, id);
    }
}

} // namespace
} // namespace scrivana::store
