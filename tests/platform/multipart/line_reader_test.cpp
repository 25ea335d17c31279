/*
 * Checks TLineReader, which hands out views of the lines in a byte buffer, split at LF. Only a CR
 * directly before the LF is removed. ReadLine throws EEndOfStream at the end, while TryReadLine
 * returns false.
 */
#include "platform/multipart/line_reader.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace scrivana::multipart {
namespace {

// Collects lines until TryReadLine returns false. A final line without LF is still returned.
std::vector<std::string> AllLines(std::string_view source) {
  TLineReader reader(source);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.TryReadLine(line))
    lines.emplace_back(line);
  return lines;
}

TEST(LineReaderTest, SplitsAtLineFeedAndDropsOnlyTheCarriageReturnBeforeIt) {
  struct TCase {
    std::string_view source;
    std::vector<std::string> lines;
  };
  // A CR not followed by LF stays in the line, even at the very end. NUL bytes pass through
  // because lines are views with a length, not C strings.
  const TCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"a\rb\r\r\n", {"a\rb\r"}},
      {"end\r", {"end\r"}},
      {std::string_view("x\0y\n", 4), {std::string("x\0y", 3)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.source)));
    EXPECT_EQ(AllLines(c.source), c.lines);
  }
}

TEST(LineReaderTest, ReadingPastTheEndRaisesEndOfStream) {
  TLineReader reader("one\r\n");
  EXPECT_EQ(reader.ReadLine(), "one");
  // LineStart is the offset of the line just read, and Position is after its LF: "one\r\n" is 5
  // bytes.
  EXPECT_EQ(reader.LineStart(), 0u);
  EXPECT_EQ(reader.Position(), 5u);
  try {
    reader.ReadLine();
    FAIL() << "no end-of-stream error";
  } catch (const EEndOfStream& error) {
    // The error carries the offset where reading stopped, and the message states it too.
    EXPECT_EQ(error.Offset(), 5u);
    EXPECT_STREQ(error.what(), "Unexpected end of the multipart body at offset 5");
  }
}

} // namespace
} // namespace scrivana::multipart
