// Libraries: platform_store
// The store's two files as they lie in the application folder after a crash: the first two bytes
// give the length of "scrivana.json", the rest is "scrivana.json.journal". Opening either fails
// with a one-line reason or loads; what loaded survives a change, a fold into the file and a
// reopen, with the change added and nothing else different. Without a journal, what loaded is
// what a parse of the whole file gives (the store reads its file without one).
#include "fuzz_support.h"
#include "platform/store/object_store.h"
#include "platform/store/store_files.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

using namespace scrivana;
using fuzz::Check;

namespace {

// The real file steps without waiting for the disk, which a fuzz run does not need.
class TUnsyncedFiles final : public store::IStoreFiles {
public:
  int Create(const std::filesystem::path& path) override { return FReal->Create(path); }
  void Write(int file, std::string_view bytes) override { FReal->Write(file, bytes); }
  void Sync(int) override {}
  void Close(int file) override { FReal->Close(file); }
  void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    FReal->Rename(from, to);
  }
  void SyncFolder(const std::filesystem::path&) override {}
  void Remove(const std::filesystem::path& path) noexcept override { FReal->Remove(path); }

private:
  std::shared_ptr<store::IStoreFiles> FReal = store::PosixStoreFiles();
};

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = fuzz::MakeTempFolder("store-fuzz");
  return folder;
}

std::vector<store::TTableDef> Tables(bool keptOnDisk = false) {
  return {{"Device", {"GUID"}, keptOnDisk}, {"ContentSession", {"SID"}, keptOnDisk}};
}

nlohmann::ordered_json Snapshot(const store::IObjectStore& store) {
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const store::TTableDef& table : Tables()) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const store::TStoredRecord& record : store.List(table.Name))
      records.push_back({{"ID", record.Id}, {"Fields", record.Fields}});
    all[table.Name] = records;
  }
  return all;
}

// The records of the file's tables by a parse of the whole text, as Snapshot gives them.
nlohmann::ordered_json ParsedRecords(std::string_view text) {
  const auto root = nlohmann::ordered_json::parse(text);
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const store::TTableDef& table : Tables()) {
    std::map<std::int64_t, nlohmann::ordered_json> byId;
    for (const auto& entry : root)
      if (entry.begin().key() == table.Name)
        for (nlohmann::ordered_json record : entry.begin().value()) {
          const std::int64_t id = record["ID"].get<std::int64_t>();
          record.erase("ID");
          byId[id] = record;
        }
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const auto& [id, fields] : byId)
      records.push_back({{"ID", id}, {"Fields", fields}});
    all[table.Name] = records;
  }
  return all;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(static_cast<bool>(out));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t fileBytes = std::min<std::size_t>((data[0] << 8 | data[1]), input.size());
  const std::filesystem::path file = Folder() / "scrivana.json";
  WriteFile(file, input.substr(0, fileBytes));
  WriteFile(Folder() / "scrivana.json.journal", input.substr(fileBytes));

  const auto files = std::make_shared<TUnsyncedFiles>();
  nlohmann::ordered_json expected;
  {
    std::unique_ptr<store::TObjectStore> store;
    try {
      store = std::make_unique<store::TObjectStore>(Tables(), file, files);
    } catch (const std::runtime_error& e) {
      const std::string reason = e.what();
      Check(!reason.empty() && reason.find('\n') == std::string::npos);
      return 0;
    }
    if (fileBytes == input.size() && fileBytes != 0)
      Check(Snapshot(*store) == ParsedRecords(input));
    // Tables kept on disk read every record back from where the files hold it: the same records.
    Check(Snapshot(store::TObjectStore(Tables(true), file, files)) == Snapshot(*store));
    const store::TStoreId id = store->Add("Device", {{"GUID", "fuzz"}});
    for (const store::TStoredRecord& record : store->List("Device"))
      Check(record.Id < id || record.Fields == nlohmann::ordered_json{{"GUID", "fuzz"}});
    expected = Snapshot(*store);
    store->Flush();
  }
  const store::TObjectStore reopened(Tables(), file, files);
  Check(Snapshot(reopened) == expected);
  return 0;
}
