/*
 * Checks the header helpers: AttachmentDisposition builds a Content-Disposition value,
 * SetAttachmentFileName puts that value into a THttpHeaders, and THttpHeaders keeps fields in
 * insertion order. Each built value is also passed to HeaderFieldFault, and an empty result from
 * it is expected. The name is quoted with backslash escapes. Control bytes become '_'. A UTF-8
 * filename* form is added only when the name holds a byte at or above 0x80.
 */
#include "platform/http/content_disposition.h"

#include <gtest/gtest.h>
#include <string>

namespace scrivana::http {
namespace {

TEST(AttachmentDispositionTest, QuotesTheNameAndAddsTheUtf8FormBeyondAscii) {
  struct TCase {
    std::string name;
    std::string fileName;
    std::string value;
  };
  // In the quoted form each control byte and each UTF-8 character or invalid byte becomes one '_'.
  // In filename* invalid bytes become U+FFFD. For "\xC0\xAF\xED\xA0\x80" that is two bytes of an
  // overlong form plus three of a surrogate, so five '_' and five %EF%BF%BD. An empty name gets no
  // filename* part.
  const TCase cases[] = {
      {"plain", "consent_signed.pdf", R"(attachment; filename="consent_signed.pdf")"},
      {"blanks and semicolons stay inside the quotes", "a b;c=d.pdf",
       R"(attachment; filename="a b;c=d.pdf")"},
      {"quotes", R"(say "hi".pdf)", R"(attachment; filename="say \"hi\".pdf")"},
      {"backslash", R"(a\b.pdf)", R"(attachment; filename="a\\b.pdf")"},
      {"a quote that would end the value", R"(x"; filename="evil.exe)",
       R"(attachment; filename="x\"; filename=\"evil.exe")"},
      {"CR LF from a stored id", "x\r\nSet-Cookie: a=b_page1.png",
       R"(attachment; filename="x__Set-Cookie: a=b_page1.png")"},
      {"other controls", std::string("a\0b\tc\x7f.pdf", 10),
       R"(attachment; filename="a_b_c_.pdf")"},
      {"non-ASCII", "Zo\xC3\xAB Lee.pdf",
       R"(attachment; filename="Zo_ Lee.pdf"; filename*=UTF-8''Zo%C3%AB%20Lee.pdf)"},
      {"non-ASCII with quote and apostrophe", "Zo\xC3\xAB's \"x\".pdf",
       R"(attachment; filename="Zo_'s \"x\".pdf"; filename*=UTF-8''Zo%C3%AB%27s%20%22x%22.pdf)"},
      {"four-byte character", "\xF0\x9F\x98\x80.png",
       R"(attachment; filename="_.png"; filename*=UTF-8''%F0%9F%98%80.png)"},
      {"non-ASCII and CR LF", "\xC3\xA9\r\n.pdf",
       R"(attachment; filename="___.pdf"; filename*=UTF-8''%C3%A9__.pdf)"},
      {"bytes that are not UTF-8", "a\xFF\xC3(.pdf",
       R"(attachment; filename="a__(.pdf"; filename*=UTF-8''a%EF%BF%BD%EF%BF%BD%28.pdf)"},
      {"overlong form and surrogate", "\xC0\xAF\xED\xA0\x80",
       R"(attachment; filename="_____"; filename*=UTF-8''%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD)"},
      {"empty", "", R"(attachment; filename="")"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string value = AttachmentDisposition(c.fileName);
    EXPECT_EQ(value, c.value);
    // Every built value must also pass the field check, so nothing here could split the header.
    EXPECT_EQ(HeaderFieldFault("Content-Disposition", value), "");
  }
}

TEST(AttachmentDispositionTest, SetsTheOneContentDispositionField) {
  THttpHeaders headers;
  headers.Add("Content-Disposition", "inline");
  headers.Add("X-A", "1");
  // The existing field is replaced in its own place, ahead of X-A, rather than appended.
  SetAttachmentFileName(headers, "a.pdf");
  EXPECT_EQ(headers.Lines(), "Content-Disposition: attachment; filename=\"a.pdf\"\r\nX-A: 1");
}

TEST(HttpHeadersTest, AddKeepsRepeatsAndSetReplacesEveryFieldOfTheName) {
  THttpHeaders headers;
  headers.Add("X-Two", "a");
  headers.Add("Location", "device/1");
  headers.Add("x-two", "b");
  // Lookup ignores case and returns the first field of the name.
  EXPECT_EQ(headers.Get("X-TWO"), "a");
  EXPECT_EQ(headers.Get("Missing"), std::nullopt);
  EXPECT_EQ(headers.Lines(), "X-Two: a\r\nLocation: device/1\r\nx-two: b");
  // Set keeps the first field's position and its spelling "X-Two", puts the new value there and
  // drops the later "x-two".
  headers.Set("X-two", "c");
  EXPECT_EQ(headers.Lines(), "X-Two: c\r\nLocation: device/1");
  // A name not yet present is appended at the end.
  headers.Set("Expires", "-1");
  EXPECT_EQ(headers.Lines(), "X-Two: c\r\nLocation: device/1\r\nExpires: -1");
  headers.Clear();
  EXPECT_TRUE(headers.Empty());
  EXPECT_EQ(headers.Lines(), "");
}

} // namespace
} // namespace scrivana::http
