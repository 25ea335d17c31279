/*
 * Checks that UrlDecode turns percent escapes into bytes, makes '+' a blank only when asked, and
 * copies any '%' not followed by two hex digits unchanged.
 */
#include "platform/rest/url_decode.h"

#include <gtest/gtest.h>

namespace scrivana::rest {
namespace {

TEST(UrlDecodeTest, DecodesEscapesAndKeepsWhatIsNotOne) {
  struct TCase {
    std::string_view input;
    bool plusAsBlank;
    std::string expected;
  };
  // In "%%41" the first '%' is followed by '%', so it stays, and the scan goes on at the second
  // '%', which decodes 41 as A.
  const TCase cases[] = {
      {"a%20b", false, "a b"},
      {"J%C3%A9r%C3%B4me", false, "J\xC3\xA9r\xC3\xB4me"},
      {"%7b%7D", false, "{}"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"%2B", true, "+"},
      {"%00x", false, std::string("\0x", 2)},
      {"%", false, "%"},
      {"%4", false, "%4"},
      {"%zz%41", false, "%zzA"},
      {"100%", false, "100%"},
      {"%%41", false, "%A"},
      {"", true, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(UrlDecode(c.input, c.plusAsBlank), c.expected);
  }
}

} // namespace
} // namespace scrivana::rest
