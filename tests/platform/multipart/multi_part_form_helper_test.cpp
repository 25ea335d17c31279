/*
 * Checks TMultiPartFormHelper, which splits a multipart/form-data body into parts with name,
 * content type, headers and a body view. The boundary comes from the first line that starts with
 * "--", and later delimiter lines must match it exactly, letter case included.
 * ExtractMultiPartValues throws EEndOfStream on a body that stops early and EMultiPartError past
 * MaxParts or MaxHeaderLines. ExtractMultiPartValue and FirstPartBody return only the first part's
 * body and report failure with false or an empty optional instead of throwing.
 */
#include "platform/multipart/multi_part_form_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace scrivana::multipart {
namespace {

using namespace std::string_literals;

const std::string kCrLf = "\r\n";
// Bytes a PDF body may hold: NUL, CR LF pairs, a lone CR, a line that starts like a delimiter
// but is not one (other letter case), and a byte above 0x7F.
const std::string kBinary = "%PDF-1.7\r\n\0\x01\xFF\r\r\n--BOUNDARY\r\n--\r\nend"s;

// A part as it stands between two delimiter lines: headers, blank line, body.
std::string Part(std::string_view headers, std::string_view body) {
  // The first CRLF ends the headers with a blank line. The last CRLF belongs to the next
  // delimiter, so it is not part of the body.
  return std::string(headers) + kCrLf + std::string(body) + kCrLf;
}

std::string Disposition(std::string_view parameters) {
  return "Content-Disposition: form-data; " + std::string(parameters) + kCrLf;
}

struct TExpectedPart {
  std::string Name;
  std::string ContentType;
  std::string Body;
  bool operator==(const TExpectedPart&) const = default;
};

// Found by gtest through argument-dependent lookup, so a failed comparison prints each part's
// fields instead of raw bytes.
void PrintTo(const TExpectedPart& part, std::ostream* os) {
  *os << "{name " << testing::PrintToString(part.Name) << ", type "
      << testing::PrintToString(part.ContentType) << ", body " << testing::PrintToString(part.Body)
      << "}";
}

std::vector<TExpectedPart> Parse(std::string_view body) {
  std::vector<TExpectedPart> parts;
  // Copies each part into TExpectedPart so whole lists can be compared with ==.
  const auto values = TMultiPartFormHelper::ExtractMultiPartValues(body);
  for (const TMultiPartValue& value : values->GetList())
    parts.push_back({value.Name(), value.ContentType(), std::string(value.Stream())});
  return parts;
}

TEST(MultiPartFormHelperTest, SplitsWellFormedAndToleratedBodiesIntoParts) {
  struct TCase {
    std::string_view what;
    std::string body;
    std::vector<TExpectedPart> parts;
  };
  // The body excludes the line break before the delimiter, whether CRLF or LF alone, but keeps a
  // body that is itself one CRLF. Blanks and tabs after a boundary are allowed. The closing
  // delimiter ends parsing, so later parts and epilogue text are ignored. The name comes only from
  // a quoted name parameter outside any quoted value, doubled quotes stand for one quote, and
  // encoded words are decoded.
  const TCase cases[] = {
      {"two named parts, as a tablet sends them",
       "--XyZ\r\n" +
           Part(Disposition("name=\"file\"; filename=\"form.pdf\"") +
                    "Content-Type: application/pdf\r\n",
                kBinary) +
           "--XyZ\r\n" + Part(Disposition("name=\"signatures\""), "[{\"page\":1}]") + "--XyZ--\r\n",
       {{"file", "application/pdf", kBinary}, {"signatures", "", "[{\"page\":1}]"}}},
      {"closing delimiter without a line break after it keeps the whole last part",
       "--b\r\n" + Part(Disposition("name=\"a\""), "0123456789") + "--b--",
       {{"a", "", "0123456789"}}},
      {"line feeds without carriage returns",
       "--b\nContent-Disposition: form-data; name=\"a\"\n\nline1\nline2\n--b--\n",
       {{"a", "", "line1\nline2"}}},
      {"preamble before the first delimiter and epilogue after the last",
       "preamble\r\n-not a delimiter\r\n--b\r\n" + Part(Disposition("name=\"a\""), "x") +
           "--b--\r\nepilogue\r\n",
       {{"a", "", "x"}}},
      {"a closing delimiter ends parsing even when more parts follow",
       "--b\r\n" + Part(Disposition("name=\"a\""), "x") + "--b--\r\n" +
           Part(Disposition("name=\"b\""), "y") + "--b--\r\n",
       {{"a", "", "x"}}},
      {"transport padding after the delimiters",
       "--b \t\r\n" + Part(Disposition("name=\"a\""), "x") + "--b--  \r\n",
       {{"a", "", "x"}}},
      {"empty body and a body of one line break",
       "--b\r\n" + Part(Disposition("name=\"empty\""), "") + "--b\r\n" +
           Part(Disposition("name=\"crlf\""), "\r\n") + "--b--\r\n",
       {{"empty", "", ""}, {"crlf", "", "\r\n"}}},
      {"a part whose headers run into the next delimiter has no body",
       "--b\r\n" + Disposition("name=\"a\"") + "--b\r\n" + Part(Disposition("name=\"c\""), "z") +
           "--b--\r\n",
       {{"a", "", ""}, {"c", "", "z"}}},
      {"no Content-Disposition, or a name that is not quoted, gives an empty name",
       "--b\r\n" + Part("Content-Type: text/plain\r\n", "x") + "--b\r\n" +
           Part(Disposition("name=file"), "y") + "--b--\r\n",
       {{"", "text/plain", "x"}, {"", "", "y"}}},
      {"names: quoted semicolon, doubled quote, encoded word, name after filename",
       "--b\r\n" + Part(Disposition("name=\"a;b\""), "1") + "--b\r\n" +
           Part(Disposition("name=\"say \"\"hi\"\"\""), "2") + "--b\r\n" +
           Part(Disposition("name=\"=?utf-8?Q?caf=C3=A9?=\""), "3") + "--b\r\n" +
           Part(Disposition("filename=\"x; name=wrong\"; NAME = \"right\""), "4") + "--b--\r\n",
       {{"a;b", "", "1"}, {"say \"hi\"", "", "2"}, {"caf\xC3\xA9", "", "3"}, {"right", "", "4"}}},
      {"header names in any letter case, value trimmed",
       "--b\r\ncontent-disposition: FORM-DATA; name=\"a\"\r\nCONTENT-TYPE:  image/png \r\n\r\n"
       "x\r\n--b--\r\n",
       {{"a", "image/png", "x"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parse(c.body), c.parts);
  }
}

TEST(MultiPartFormHelperTest, KeepsEveryHeaderLineInOrder) {
  const std::string body =
      "--b\r\n" +
      Part(Disposition("name=\"file\"") + "Content-Type: application/pdf\r\n" + "X-Other: 1\r\n",
           "x") +
      "--b--\r\n";
  // Headers are kept as written, in order, without their line ends.
  const auto values = TMultiPartFormHelper::ExtractMultiPartValues(body);
  ASSERT_EQ(values->GetList().size(), 1u);
  EXPECT_THAT(values->GetList()[0].Headers(),
              testing::ElementsAre("Content-Disposition: form-data; name=\"file\"",
                                   "Content-Type: application/pdf", "X-Other: 1"));
}

TEST(MultiPartFormHelperTest, ValueByNameIgnoresLetterCase) {
  const std::string body = "--b\r\n" + Part(Disposition("name=\"file\""), "pdf") + "--b\r\n" +
                           Part(Disposition("name=\"signatures\""), "sig") + "--b\r\n" +
                           Part("X: 1\r\n", "anonymous") + "--b--\r\n";
  const auto values = TMultiPartFormHelper::ExtractMultiPartValues(body);
  struct TCase {
    std::string_view name;
    const char* body; // nullptr: not found
  };
  // Matching is on the whole name with letter case ignored, so "sign" and "files" find nothing. An
  // empty name finds the part that has no Content-Disposition.
  const TCase cases[] = {{"signatures", "sig"}, {"Signatures", "sig"}, {"FILE", "pdf"},
                         {"", "anonymous"},     {"sign", nullptr},     {"files", nullptr}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TMultiPartValue* value = values->ValueByName(c.name);
    if (c.body == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value->Stream(), c.body);
    }
  }
}

TEST(MultiPartFormHelperTest, BodiesThatEndTooEarlyRaiseEndOfStream) {
  // Each body stops before a closing delimiter: no delimiter, an opener with no line end,
  // unterminated headers or body, a last delimiter that is not closing, or a closing delimiter in
  // the wrong case.
  const std::string_view bodies[] = {
      "",
      "no delimiter at all\r\n-almost\r\n",
      "--b",
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n",
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nbody never closed",
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--b\r\n",
      "--b\r\n\r\nx\r\n--B--\r\n", // the delimiter compares with its letter case
  };
  for (std::string_view body : bodies) {
    SCOPED_TRACE(testing::PrintToString(std::string(body)));
    EXPECT_THROW(TMultiPartFormHelper::ExtractMultiPartValues(body), EEndOfStream);
  }
}

TEST(MultiPartFormHelperTest, BoundsOnPartsAndHeaderLinesAreClearErrors) {
  // One part with no headers and an empty body: delimiter, blank line, then the CRLF before the
  // next delimiter.
  const std::string emptyPart = "--b\r\n\r\n\r\n";
  std::string atLimit;
  for (std::size_t i = 0; i < TMultiPartFormHelper::MaxParts; ++i)
    atLimit += emptyPart;
  const std::string full = atLimit + "--b--";
  const std::string over = atLimit + emptyPart + "--b--";
  // Exactly MaxParts parts are accepted. One more throws EMultiPartError.
  EXPECT_EQ(TMultiPartFormHelper::ExtractMultiPartValues(full)->GetList().size(),
            TMultiPartFormHelper::MaxParts);
  EXPECT_THROW(
      {
        try {
          TMultiPartFormHelper::ExtractMultiPartValues(over);
        } catch (const EMultiPartError& error) {
          EXPECT_STREQ(error.what(), "A multipart body has more than 4096 parts");
          throw;
        }
      },
      EMultiPartError);

  std::string headers;
  for (std::size_t i = 0; i < TMultiPartFormHelper::MaxHeaderLines; ++i)
    headers += "X: 1\r\n";
  const std::string manyHeaders = "--b\r\n" + Part(headers, "x") + "--b--";
  const std::string tooManyHeaders = "--b\r\n" + Part(headers + "X: 1\r\n", "x") + "--b--";
  // As with parts, the header limit accepts MaxHeaderLines lines and refuses one more.
  EXPECT_NO_THROW(TMultiPartFormHelper::ExtractMultiPartValues(manyHeaders));
  EXPECT_THROW(TMultiPartFormHelper::ExtractMultiPartValues(tooManyHeaders), EMultiPartError);
}

TEST(MultiPartFormHelperTest, AHugeHeaderLineIsReadWhole) {
  // 4 MiB in a single header line must still parse, and the name after it must still be found.
  const std::string filename(4 * 1024 * 1024, 'a');
  const std::string body = "--b\r\n" +
                           Part(Disposition("filename=\"" + filename + "\"; name=\"file\""), "x") +
                           "--b--\r\n";
  EXPECT_EQ(Parse(body), (std::vector<TExpectedPart>{{"file", "", "x"}}));
}

TEST(MultiPartFormHelperTest, ExtractMultiPartValueCopiesOnlyTheFirstPartsBody) {
  struct TCase {
    std::string_view what;
    std::string body;
    bool result;
    std::string copied;
  };
  // The first part's body is appended to dest, so "kept:" stays in front of it. On failure dest is
  // untouched, and in that case the function returns false where ExtractMultiPartValues would
  // throw.
  const TCase cases[] = {
      {"one part", "--b\r\n" + Part(Disposition("name=\"pdf\""), kBinary) + "--b--\r\n", true,
       kBinary},
      {"two parts: the second part's delimiter and headers stay out",
       "--b\r\n" + Part(Disposition("name=\"pdf\""), "first") + "--b\r\n" +
           Part(Disposition("name=\"x\""), "second") + "--b--\r\n",
       true, "first"},
      {"closing delimiter at the very end",
       "--b\r\n" + Part(Disposition("name=\"pdf\""), "whole") + "--b--", true, "whole"},
      {"no delimiter", "just bytes\r\n", false, ""},
      {"first part not closed", "--b\r\n" + Disposition("name=\"pdf\"") + "\r\ntruncated", false,
       ""},
      {"no part at all", "--b\r\n--b--\r\n", false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dest = "kept:";
    EXPECT_EQ(TMultiPartFormHelper::ExtractMultiPartValue(c.body, dest), c.result);
    EXPECT_EQ(dest, "kept:" + c.copied);
    // The view of the same body, without a copy.
    const std::optional<std::string_view> view = TMultiPartFormHelper::FirstPartBody(c.body);
    EXPECT_EQ(view.has_value(), c.result);
    if (view) {
      EXPECT_EQ(*view, c.copied);
      // The view points inside c.body, so it is valid only while that string lives.
      EXPECT_GE(view->data(), c.body.data());
      EXPECT_LE(view->data() + view->size(), c.body.data() + c.body.size());
    }
  }
}

} // namespace
} // namespace scrivana::multipart
