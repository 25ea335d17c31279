// Libraries: platform_store platform_pg
// The session file store alone, folders against the database of a throwaway cluster: the time of
// a whole write, a read and a staged write's commit of one signed PDF, and of a publication (a
// copy of a session's files to its device) of a session holding that many PDFs.
//   file_store_bench [--files 10] [--mb 5]
#include "platform/store/folder_file_store.h"
#include "platform/store/pg_file_store.h"
#include "support/pg_cluster.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>

namespace {

using namespace scrivana;
using TClock = std::chrono::steady_clock;

// Runs the step once and returns its steady-clock wall time in fractional milliseconds.
double MillisecondsOf(const std::function<void()>& step) {
  const auto start = TClock::now();
  step();
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// Each of the count PDFs is written whole, read back, staged and then committed under a "_signed"
// name; every step's time is summed and printed as a mean per file. The publication is timed once,
// at the end.
void Measure(const char* name, store::IFileStore& files, int count, const std::string& pdf) {
  const store::TFileOwner session{"session", 1};
  const store::TFileOwner device{"device", 1};
  // This extra file is why the device must end with 2 * count + 1 files: count writes, count
  // commits and this one. For count 10 that is 21.
  files.Write(session, "0/contents.xml", "<contents/>");
  double write = 0;
  double read = 0;
  double stage = 0;
  double commit = 0;
  for (int i = 0; i < count; ++i) {
    const std::string file = "0/doc" + std::to_string(i) + ".pdf";
    write += MillisecondsOf([&] { files.Write(session, file, pdf); });
    // A read only counts if the whole PDF comes back; a shorter one throws and ends the bench
    // through main's catch.
    read += MillisecondsOf([&] {
      if (files.TryRead(session, file)->size() != pdf.size())
        throw std::runtime_error("a read came back short");
    });
    std::unique_ptr<store::IStagedFile> staged;
    // Staging and committing are timed apart, so the commit figure holds only the step that names
    // the staged file.
    stage += MillisecondsOf([&] { staged = files.Stage(session, pdf); });
    commit += MillisecondsOf(
        [&] { staged->Commit(session, "0/doc" + std::to_string(i) + "_signed.pdf"); });
  }
  const double publish = MillisecondsOf([&] { files.CopyOwner(session, device); });
  if (files.List(device).size() != static_cast<std::size_t>(2 * count + 1))
    throw std::runtime_error("the publication is incomplete");
  std::printf("%-9s write %8.1f ms  read %8.1f ms  stage %8.1f ms  commit %6.2f ms  "
              "publish %d files %8.1f ms\n",
              name, write / count, read / count, stage / count, commit / count, 2 * count + 1,
              publish);
}

} // namespace

int main(int argc, char** argv) {
  int count = 10;
  std::size_t megabytes = 5;
  // Flags are read in pairs; unknown flags are skipped and a last flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0)
      count = std::stoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--mb") == 0)
      megabytes = std::stoul(argv[i + 1]);
  }
  try {
    // A size in MiB: 5 gives 5 << 20 = 5,242,880 bytes.
    std::string pdf(megabytes << 20, '\0');
    // A fixed seed makes every run and both stores get the same bytes.
    std::mt19937 random(1);
    for (char& c : pdf)
      c = static_cast<char>(random());
    std::printf("per file of %zu MiB (mean of %d); publication of the whole session\n", megabytes,
                count);
    test::TTempFolder folder;
    store::TFolderFileStore folders(
        {{"session", folder / "sessions"}, {"device", folder / "devices"}});
    Measure("folders", folders, count, pdf);
    test::TPgCluster cluster;
    store::TPgFileStore database(
        std::make_shared<store::TPgDatabase>(pg::TPgConnectInfo{cluster.CreateDatabase(), {}}));
    Measure("database", database, count, pdf);
  } catch (const std::exception& e) {
    std::cerr << "file_store_bench: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
