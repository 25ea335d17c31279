#pragma once

#include "platform/store/object_store.h"
#include "platform/store/store_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace scrivana::store::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempFolder {
public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scrivana-store-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

// The real file steps, except that reading one chosen file fails.
class TUnreadableFiles final : public IStoreFiles {
public:
  explicit TUnreadableFiles(std::filesystem::path unreadable)
      : FUnreadable(std::move(unreadable)) {}
  std::optional<std::string> Read(const std::filesystem::path& path) override {
    if (path == FUnreadable)
      throw std::system_error(EIO, std::generic_category(), "Cannot read");
    return FReal->Read(path);
  }
  int Create(const std::filesystem::path& path) override { return FReal->Create(path); }
  void Write(int file, std::string_view bytes) override { FReal->Write(file, bytes); }
  void Sync(int file) override { FReal->Sync(file); }
  void Close(int file) override { FReal->Close(file); }
  void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    FReal->Rename(from, to);
  }
  void SyncFolder(const std::filesystem::path& folder) override { FReal->SyncFolder(folder); }
  void Remove(const std::filesystem::path& path) noexcept override { FReal->Remove(path); }

private:
  std::filesystem::path FUnreadable;
  std::shared_ptr<IStoreFiles> FReal = PosixStoreFiles();
};

inline std::vector<TTableDef> TestTables(bool keptOnDisk = false) {
  return {{"Device", {"GUID"}, keptOnDisk}, {"ContentSession", {"SID"}, keptOnDisk}};
}

// The name of a test run with the tables kept in memory or on disk.
inline std::string KeepingName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "KeptOnDisk" : "InMemory";
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every table of a store as one JSON value, for comparing whole stores.
inline nlohmann::ordered_json Snapshot(const IObjectStore& store) {
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const TTableDef& table : TestTables()) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const TStoredRecord& record : store.List(table.Name))
      records.push_back({{"ID", record.Id}, {"Fields", record.Fields}});
    all[table.Name] = records;
  }
  return all;
}

// The reason opening the store at `file` fails with, or "loaded" when it opens.
inline std::string OpenError(const std::filesystem::path& file,
                             std::shared_ptr<IStoreFiles> files = nullptr) {
  try {
    TObjectStore store(TestTables(), file, std::move(files));
    return "loaded";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// What a store opened on the files at `file` holds, as a restart would find them: the store file
// and its journal are copied as they lie on disk and opened elsewhere, so the store that wrote
// them may still hold them open.
inline nlohmann::ordered_json ReopenAndSnapshot(const std::filesystem::path& file) {
  TTempFolder copy;
  for (const char* suffix : {"", ".journal"}) {
    const std::filesystem::path source = file.string() + suffix;
    if (std::filesystem::exists(source))
      std::filesystem::copy_file(source, copy.Path() / ("scrivana.json" + std::string(suffix)));
  }
  TObjectStore store(TestTables(), copy.Path() / "scrivana.json");
  return Snapshot(store);
}

} // namespace scrivana::store::testing
