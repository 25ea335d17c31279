/*
 * Tests reading a whole file as bytes, and how each reader reports a file it cannot read. ReadFile
 * throws std::system_error carrying the reason and the path, and TryReadFile gives no value.
 */
#include "platform/fs/read_file.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <string>
#include <system_error>

namespace scrivana::fs {
namespace {

TEST(ReadFileTest, ReadsEveryByte) {
  test::TTempFolder folder;
  // Larger than one read, with the bytes a text-mode reader would change or stop at.
  std::string bytes(200 * 1024, 'x');
  // The explicit length keeps the NUL at the start of the six bytes.
  bytes.replace(70000, 6, std::string("\0\r\n\x1a\xff\r", 6));
  folder.Write("f.bin", bytes);
  folder.Write("empty", "");
  EXPECT_EQ(ReadFile(folder / "f.bin"), bytes);
  EXPECT_EQ(ReadFile(folder / "empty"), "");
  EXPECT_EQ(TryReadFile(folder / "f.bin"), bytes);
}

TEST(ReadFileTest, ReportsWhyAFileCannotBeRead) {
  test::TTempFolder folder;
  folder.Write("sub/f.txt", "x");
  struct TCase {
    std::string name;
    std::errc reason;
  };
  // Each case fails for a different reason: nothing of that name, a folder in place of a file, or
  // a file used as a folder.
  const TCase cases[] = {{"missing.txt", std::errc::no_such_file_or_directory},
                         {"sub", std::errc::is_a_directory},
                         {"sub/f.txt/below", std::errc::not_a_directory}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = folder / c.name;
    try {
      (void)ReadFile(file);
      ADD_FAILURE() << "read without an error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(c.reason));
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(TryReadFile(file), std::nullopt);
  }
}

} // namespace
} // namespace scrivana::fs
