/*
 * Checks DecodeEncodedWords, which turns "=?charset?Q|B?text?=" words into UTF-8 and leaves
 * ordinary text as it is. Charset and encoding names ignore letter case, and a "*language" suffix
 * on the charset is dropped. Any word that fails to decode stays exactly as written.
 */
#include "platform/multipart/encoded_words.h"

#include <gtest/gtest.h>

namespace scrivana::multipart {
namespace {

TEST(EncodedWordsTest, DecodesQAndBWordsIntoUtf8) {
  struct TCase {
    std::string_view input;
    std::string_view expected;
  };
  // In Q words an underscore stands for a blank. Only whitespace between two decoded words is
  // removed; text joined to a word without a blank, as in "signature-...png", is kept beside it.
  const TCase cases[] = {
      {"plain name", "plain name"},
      {"=?UTF-8?Q?caf=C3=A9?=", "caf\xC3\xA9"},
      {"=?utf-8?q?hello_world?=", "hello world"},
      {"=?utf-8?B?Y2Fmw6k=?=", "caf\xC3\xA9"},
      {"=?ISO-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
      {"=?iso-8859-1?b?6Q==?=", "\xC3\xA9"},
      {"=?us-ascii?Q?a?=", "a"},
      {"=?utf-8*en?Q?lang?=", "lang"},
      // Charsets other than UTF-8 and Latin-1 go through ICU.
      {"=?windows-1252?Q?=80?=", "\xE2\x82\xAC"},
      {"=?Shift_JIS?B?k/qWe4zq?=", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"=?KOI8-R?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      // Blanks between two encoded words go; blanks next to ordinary text stay.
      {"=?utf-8?Q?a?= \t =?utf-8?Q?b?=", "ab"},
      {"=?utf-8?Q?a?= b", "a b"},
      {"x =?utf-8?Q?a?= y", "x a y"},
      {"signature-=?utf-8?Q?1?=.png", "signature-1.png"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DecodeEncodedWords(c.input), c.expected);
  }
}

TEST(EncodedWordsTest, LeavesWordsThatDoNotDecodeAsWritten) {
  // Refused words: an unclosed or truncated word, an empty charset, an encoding other than Q or B,
  // an unknown charset, a raw blank, a bad or cut =XX escape, invalid base64, a multibyte sequence
  // cut short, and charset names that carry option or path syntax.
  const std::string_view inputs[] = {
      "=?",
      "a=?b",
      "=?utf-8?Q?unterminated",
      "=??Q?no-charset?=",
      "=?utf-8?X?unknown-encoding?=",
      "=?x-no-such-charset?Q?a?=",
      "=?utf-8?Q?blank inside?=",
      "=?utf-8?Q?bad=ZZescape?=",
      "=?utf-8?Q?cut=C?=",
      "=?utf-8?B?@@@@?=",
      "=?Shift_JIS?B?gQ==?=", // a lead byte without its trail byte
      "=?ibm-1047,swaplfnl?Q?a?=",
      "=?../icu/x?Q?a?=",
  };
  for (std::string_view input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(DecodeEncodedWords(input), input);
  }
}

TEST(EncodedWordsTest, AWordThatFailsDoesNotStopTheNextOne) {
  // The first word stays undecoded and so counts as ordinary text, which keeps the blank after it.
  EXPECT_EQ(DecodeEncodedWords("=?nope?Q?a?= =?utf-8?Q?b?="), "=?nope?Q?a?= b");
}

} // namespace
} // namespace scrivana::multipart
