#pragma once

#include "platform/store/object_store.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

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

inline std::vector<TTableDef> TestTables() {
  return {{"Device", {"GUID"}}, {"ContentSession", {"SID"}}};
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
inline std::string OpenError(const std::filesystem::path& file) {
  try {
    TObjectStore store(TestTables(), file);
    return "loaded";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

inline nlohmann::ordered_json ReopenAndSnapshot(const std::filesystem::path& file) {
  TObjectStore store(TestTables(), file);
  return Snapshot(store);
}

} // namespace scrivana::store::testing
