/*
 * Tests writing a file by way of a temporary file and a rename, removing temporaries left by
 * interrupted writes, and staging a file in one folder before moving it into place. Folder
 * listings show that no temporary is left after a success, a failure or an abandoned stage. The
 * tests also check the permissions the target ends with. A concurrent test has one thread replace
 * a file while another thread reads it.
 */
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

// Lists the entries directly inside a folder, sorted so that listings compare equal whatever order
// the directory gives.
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
  // These six bytes hold a NUL, a CR LF pair and a byte above 127. The explicit length keeps the
  // NUL from ending the string.
  const std::string binary("a\0b\r\n\xff", 6);
  WriteFileAtomically(folder / "f.bin", binary);
  EXPECT_EQ(folder.Read("f.bin"), binary);
  WriteFileAtomically(folder / "f.bin", "");
  EXPECT_EQ(folder.Read("f.bin"), "");
  WriteFileAtomically(folder / "f.bin", "new");
  EXPECT_EQ(folder.Read("f.bin"), "new");
  // Only the target is left, so the temporary file of each write was renamed away.
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"f.bin"});
  // The replaced file ends with mode 0644.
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
    // The error names the target path.
    EXPECT_NE(std::string(e.what()).find((folder / "a-folder").string()), std::string::npos)
        << e.what();
  }
  // No folder to create the temporary file in.
  EXPECT_THROW(WriteFileAtomically(folder / "missing/file.txt", "new"), std::system_error);

  // Neither failure changed the other files or left a temporary in the folder.
  EXPECT_EQ(folder.Read("keep.txt"), "old");
  EXPECT_EQ(folder.Read("a-folder/inner.txt"), "x");
  EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"a-folder", "keep.txt"}));
}

// What a writer killed mid-write leaves is removed from the folder and those below it; links are
// not followed, so nothing outside is reached, and nothing else goes.
TEST(AtomicFileTest, RemovesOnlyTheTemporaryFilesOfUnfinishedWritesInsideTheFolder) {
  test::TTempFolder outside;
  outside.Write(".elsewhere.xml.tmp-Ab12Cd", "theirs");
  test::TTempFolder folder;
  // Removed names are a dot, a name, .tmp- and six letters or digits, at any depth below the
  // folder.
  for (const char* name :
       {".contents.xml.tmp-Ab12Cd", "sub/.a.pdf.tmp-000000", "sub/deeper/.b.tmp-zzzzzz"})
    folder.Write(name, "half");
  // Each kept name breaks that shape: no leading dot, only five characters after .tmp-, a
  // character that is neither letter nor digit, or an empty name between the dot and .tmp-.
  for (const char* name : {"contents.xml", ".keep", "sub/a.pdf.tmp-Ab12Cd", "sub/.a.tmp-Ab12C",
                           "sub/.a.tmp-Ab12C!", "sub/..tmp-Ab12Cd"})
    folder.Write(name, "kept");
  // This adds a link to an outside folder and a file link shaped like a temporary. Neither link
  // nor the file it points to may be removed.
  std::filesystem::create_directory_symlink(outside.Path(), folder / "link");
  std::filesystem::create_symlink(outside / ".elsewhere.xml.tmp-Ab12Cd",
                                  folder / ".linked.xml.tmp-Ab12Cd");
  // The result counts the files removed, which are the three real temporaries.
  EXPECT_EQ(RemoveTemporaryFiles(folder.Path()), 3u);
  EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{".keep", ".linked.xml.tmp-Ab12Cd",
                                                            "contents.xml", "link", "sub"}));
  EXPECT_EQ(Names(folder / "sub"),
            (std::vector<std::string>{"..tmp-Ab12Cd", ".a.tmp-Ab12C", ".a.tmp-Ab12C!",
                                      "a.pdf.tmp-Ab12Cd", "deeper"}));
  EXPECT_EQ(outside.Read(".elsewhere.xml.tmp-Ab12Cd"), "theirs");
  // A missing folder is no error and removes nothing.
  EXPECT_EQ(RemoveTemporaryFiles(folder / "missing"), 0u);
}

TEST(AtomicFileTest, AStagedFileAppearsOnlyWhenCommittedAndGoesWhenNot) {
  test::TTempFolder folder;
  std::filesystem::create_directory(folder / "staging");
  std::filesystem::create_directory(folder / "patient");
  folder.Write("patient/signed.pdf", "old");
  {
    // The content is written at once to a file named with the .staged.tmp- prefix in the staging
    // folder. The target keeps its old content until Commit.
    TStagedFile staged(folder / "staging", "%PDF-new");
    ASSERT_EQ(Names(folder / "staging").size(), 1u);
    EXPECT_EQ(Names(folder / "staging")[0].rfind(".staged.tmp-", 0), 0u);
    EXPECT_EQ(folder.Read("patient/signed.pdf"), "old");

    // A failed rename leaves it staged and the old file as it was.
    EXPECT_THROW(staged.Commit(folder / "missing/signed.pdf"), std::system_error);
    EXPECT_EQ(Names(folder / "staging").size(), 1u);

    // Moving hands the staged file to the new object, which commits it. A second Commit on that
    // object is a logic error.
    TStagedFile moved(std::move(staged));
    moved.Commit(folder / "patient/signed.pdf");
    EXPECT_THROW(moved.Commit(folder / "patient/again.pdf"), std::logic_error);
  }
  // Once the scope ends, the target holds the new bytes with mode 0644 and the staging folder is
  // empty. So the destructor does not remove a file that was committed.
  EXPECT_EQ(folder.Read("patient/signed.pdf"), "%PDF-new");
  EXPECT_EQ(std::filesystem::status(folder / "patient/signed.pdf").permissions(),
            std::filesystem::perms(0644));
  EXPECT_EQ(Names(folder / "patient"), std::vector<std::string>{"signed.pdf"});
  EXPECT_TRUE(Names(folder / "staging").empty());

  { TStagedFile abandoned(folder / "staging", "never wanted"); }
  // Destroying a staged file that was never committed deletes it.
  EXPECT_TRUE(Names(folder / "staging").empty());
  // A missing staging folder fails at construction.
  EXPECT_THROW(TStagedFile(folder / "missing", "x"), std::system_error);
}

// Readers never see a part of a file while writers replace it.
TEST(AtomicFileTest, ReadersSeeTheOldOrTheNewFile) {
  test::TTempFolder folder;
  // Each content is 1 MiB of one repeated letter, so any read of a half-replaced file would differ
  // from both in size or content.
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
  // Reading continues until the writer is done, and at least once, so the check runs even if the
  // writer finishes first.
  while (!done || reads == 0) {
    const std::string seen = folder.Read("f");
    ASSERT_TRUE(seen == first || seen == second) << "read " << seen.size() << " bytes";
    ++reads;
  }
  writer.join();
}

} // namespace
} // namespace scrivana::fs
