// Libraries: platform_store
// The object store alone, without HTTP: time of one durable Update of a record while the store
// holds 10, 1,000 and 10,000 other records of about the size of a session with three patients.
// An update is appended to the journal; the first after opening writes the whole file instead.
// The time is split into the store's own work and the file steps (the appends and syncs, the
// whole-file write), so that a slow change shows where its time goes.
//   store_write_bench [--sizes 10,1000,10000] [--updates 100] [--record-kb 4]
#include "common/bench_service.h"
#include "platform/store/object_store.h"
#include "platform/store/store_files.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace scrivana;
using nlohmann::ordered_json;

// The real file steps, timed.
class TTimedFiles final : public store::IStoreFiles {
public:
  TTimedFiles() : FReal(store::PosixStoreFiles()) {}
  int Create(const std::filesystem::path& path) override {
    return Timed([&] { return FReal->Create(path); });
  }
  void Write(int file, std::string_view bytes) override {
    Timed([&] { FReal->Write(file, bytes); });
  }
  void Sync(int file) override {
    Timed([&] { FReal->Sync(file); });
  }
  void Close(int file) override {
    Timed([&] { FReal->Close(file); });
  }
  void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    Timed([&] { FReal->Rename(from, to); });
  }
  void SyncFolder(const std::filesystem::path& folder) override {
    Timed([&] { FReal->SyncFolder(folder); });
  }
  void Remove(const std::filesystem::path& path) noexcept override { FReal->Remove(path); }

  double TakeMicros() {
    const double value = FMicros;
    FMicros = 0;
    return value;
  }

private:
  template <class TStep> auto Timed(TStep step) -> decltype(step()) {
    const auto started = std::chrono::steady_clock::now();
    struct TAdd {
      double& Total;
      std::chrono::steady_clock::time_point Started;
      ~TAdd() {
        Total +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - Started)
                .count();
      }
    } add{FMicros, started};
    return step();
  }
  std::shared_ptr<store::IStoreFiles> FReal;
  double FMicros = 0;
};

ordered_json Record(long long serial, std::size_t bytes) {
  ordered_json record;
  record["SID"] = 0x40000000LL + serial;
  record["Device"] = 0;
  std::string filler;
  while (filler.size() < bytes)
    filler += "Patient details and posted form data, serial " + std::to_string(serial) + "; ";
  record["Patients"] = filler.substr(0, bytes);
  return record;
}

int Main(const bench::TArguments& arguments) {
  const std::vector<long long> sizes = arguments.NumberList("sizes", "10,1000,10000");
  const long long updates = arguments.Number("updates", 100);
  const auto recordBytes = static_cast<std::size_t>(arguments.Number("record-kb", 4) * 1024);

  std::printf("Store Update alone: %lld updates, records of %zu KB; times in ms\n", updates,
              recordBytes / 1024);
  std::printf("%-9s | %9s | %9s %9s | %14s\n", "records", "file MB", "p50", "p99",
              "file steps p50");
  for (const long long size : sizes) {
    test::TTempFolder folder;
    {
      std::ofstream out(folder / "scrivana.json", std::ios::binary);
      out << "[{\"Device\":[]},{\"ContentSession\":[";
      for (long long id = 1; id <= size; ++id) {
        ordered_json record = Record(id, recordBytes);
        record["ID"] = id;
        out << (id == 1 ? "\n" : ",\n") << record.dump();
      }
      out << "]}]\n";
    }
    auto files = std::make_shared<TTimedFiles>();
    store::TObjectStore objects({{"Device", {"GUID"}}, {"ContentSession", {"SID"}}},
                                folder / "scrivana.json", files);
    bench::TLatencies total, steps;
    for (long long n = 0; n < updates; ++n) {
      const auto started = std::chrono::steady_clock::now();
      objects.Update("ContentSession", 1, Record(n, recordBytes));
      total.Add(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
              .count());
      steps.Add(files->TakeMicros());
    }
    std::printf("%-9lld | %9.1f | %9.3f %9.3f | %14.3f\n", size,
                std::filesystem::file_size(folder / "scrivana.json") / 1048576.0,
                total.Percentile(50) / 1000, total.Percentile(99) / 1000,
                steps.Percentile(50) / 1000);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  return bench::RunMain("store_write_bench", argc, argv, Main);
}
