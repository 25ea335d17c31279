#include "platform/text/ascii_text.h"

#include <gtest/gtest.h>

namespace scrivana::text {
namespace {

TEST(AsciiTextTest, OnlyTheAsciiLettersFold) {
  struct TCase {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const TCase cases[] = {
      {"Contents.XML", "contents.xml", true},
      {"", "", true},
      {"form", "forms", false},
      // Neighbours of the letters that a bit trick (c | 0x20) would fold.
      {"@[\\]^", "`{|}~", false},
      // Latin-1 and UTF-8 bytes stay as they are: "\xC9" is not "\xE9", "É" is not "é".
      {"\xC9", "\xE9", false},
      {"\xC3\x89", "\xC3\xA9", false},
      {"caf\xC3\xA9", "CAF\xC3\xA9", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal);
  }
}

TEST(AsciiTextTest, PrefixesAndSuffixesIgnoreCase) {
  EXPECT_TRUE(StartsWithIgnoreCase("Content-Type: text/html", "content-type: "));
  EXPECT_FALSE(StartsWithIgnoreCase("Content", "Content-Type"));
  EXPECT_TRUE(EndsWithIgnoreCase("consent_SIGNED.PDF", "_signed.pdf"));
  EXPECT_FALSE(EndsWithIgnoreCase("pdf", "_signed.pdf"));
  EXPECT_TRUE(EndsWithIgnoreCase("x", ""));
}

TEST(AsciiTextTest, WholeTextsChangeCaseByteForByte) {
  EXPECT_EQ(ToLowerAscii("FP17 \xC3\x89tat"), "fp17 \xC3\x89tat");
  EXPECT_EQ(ToUpperAscii("fp17o caf\xC3\xA9"), "FP17O CAF\xC3\xA9");
}

} // namespace
} // namespace scrivana::text
