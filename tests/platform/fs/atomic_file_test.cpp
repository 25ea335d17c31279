#include "platform/fs/atomic_file.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace scrivana::fs {
namespace {

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFileTest, WritesAndReplacesWithoutLeavingTemporaryFiles) {
  test::TTempFolder folder;
  const std::string binary("a\0b\r\n\xff", 6);
  WriteFileAtomically(folder / "f.bin", binary);
  EXPECT_EQ(folder.Read("f.bin"), binary);
  WriteFileAtomically(folder / "f.bin", "");
  EXPECT_EQ(folder.Read("f.bin"), "");
  WriteFileAtomically(folder / "f.bin", "new");
  EXPECT_EQ(folder.Read("f.bin"), "new");
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"f.bin"});
  EXPECT_EQ(std::filesystem::status(folder / "f.bin").permissions(), std::filesystem::perms(0644));
}

TEST(AtomicFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  test::TTempFolder folder;
  folder.Write("keep.txt", "old");
  std::filesystem::create_directory(folder / "a-folder");
  folder.Write("a-folder/inner.txt", "x");

  // The rename over a folder fails after the bytes were written and flushed.
  try {
    WriteFileAtomically(folder / "a-folder", "new");
    FAIL() << "expected an error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find((folder / "a-folder").string()), std::string::npos)
        << e.what();
  }
  // No folder to create the temporary file in.
  EXPECT_THROW(WriteFileAtomically(folder / "missing/file.txt", "new"), std::system_error);

  EXPECT_EQ(folder.Read("keep.txt"), "old");
  EXPECT_EQ(folder.Read("a-folder/inner.txt"), "x");
  EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"a-folder", "keep.txt"}));
}

// Readers never see a part of a file while writers replace it.
TEST(AtomicFileTest, ReadersSeeTheOldOrTheNewFile) {
  test::TTempFolder folder;
  const std::string first(1 << 20, 'a');
  const std::string second(1 << 20, 'b');
  WriteFileAtomically(folder / "f", first);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) {
      WriteFileAtomically(folder / "f", i % 2 ? first : second);
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads == 0) {
    const std::string seen = folder.Read("f");
    ASSERT_TRUE(seen == first || seen == second) << "read " << seen.size() << " bytes";
    ++reads;
  }
  writer.join();
}

} // namespace
} // namespace scrivana::fs
