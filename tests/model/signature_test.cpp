/*
 * Tests the serializer for a signature box, which holds a page, position, size, title and required
 * flag. Writer and WriteJson give the same text, with members in a fixed order. Reader parses from
 * a position, reports validity and returns the end position. ReadJson must agree with Reader on
 * parsed trees. setRecordValue applies one member from its text and from whether the value was a
 * JSON string.
 */
#include "model/signature.h"
#include "platform/json/object_json.h"

#include <gtest/gtest.h>
#include <locale>

namespace scrivana {
namespace {

// A numpunct whose decimal point is a comma; installed as the global locale, it shows that the
// writer's numbers do not follow the locale.
struct TCommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(SignatureSerializerTest, WritesMembersInOrderWithPointDecimalsAndReadsThemBack) {
  const TSignature box{3, 12.5, 0.1 + 0.2, 1e-7, 200, "Patient \"A\"", true};
  const std::locale before = std::locale::global(std::locale(std::locale(), new TCommaPunct));
  const std::string text = TSignatureSerailizer::Writer(box);
  // The global locale is restored before any check, so a failing expectation cannot leave the
  // comma locale behind for later tests.
  std::locale::global(before);
  // 0.1 + 0.2 is written as 0.3 and reads back only within EXPECT_DOUBLE_EQ's tolerance, while
  // 1e-7 is written as 1E-7 and reads back exactly.
  EXPECT_EQ(text, R"({"page":3,"left":12.5,"top":0.3,"width":1E-7,"height":200,)"
                  R"("title":"Patient \"A\"","required":true})");
  EXPECT_EQ(json::Dump(TSignatureSerailizer::WriteJson(box)), text);

  TSignature read;
  bool valid = false;
  // Trailing spaces after the object are skipped, so the end is two past the text and stops before
  // the comma.
  EXPECT_EQ(TSignatureSerailizer::Reader(text + "  ,", 0, read, valid), text.size() + 2);
  EXPECT_TRUE(valid);
  EXPECT_EQ(read.page, 3);
  EXPECT_EQ(read.left, 12.5);
  EXPECT_DOUBLE_EQ(read.top, 0.3);
  EXPECT_EQ(read.width, 1e-7);
  EXPECT_EQ(read.title, box.title);
  EXPECT_TRUE(read.required);
}

TEST(SignatureSerializerTest, ReaderSemantics) {
  struct TCase {
    const char* text;
    bool valid;
  };
  // Member names match regardless of case, numbers may come as strings with a point decimal, and
  // an empty object keeps the defaults. required takes only true, false, 1 or 0, and page must be
  // an integer in the signed 32-bit range. An unknown member, a trailing comma, a missing brace or
  // a non-object makes the whole text invalid.
  const TCase cases[] = {
      {R"({"required":true,"TITLE":"x","Page":"4","top":"1.5","left":2})", true},
      {R"({})", true},
      {R"({"page":2147483647})", true},
      {R"({"required":1})", true},
      {R"({"required":0})", true},
      {R"({"required":false})", true},
      {R"({"required":"true"})", false},
      {R"({"required":2})", false},
      {R"({"required":null})", false},
      {R"({"page":1.5})", false},
      {R"({"page":2147483648})", false},
      {R"({"page":"x"})", false},
      {R"({"page":true})", false},
      {R"({"left":"1,5"})", false},
      {R"({"left":[1]})", false},
      {R"({"title":3})", false},
      {R"({"colour":"red"})", false},
      {R"({"page":1)", false},
      {R"({"page":1,})", false},
      {R"([{"page":1}])", false},
      {"", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TSignature box;
    bool valid = !c.valid;
    TSignatureSerailizer::Reader(c.text, 0, box, valid);
    EXPECT_EQ(valid, c.valid);
    TSignature fromTree;
    const json::TJson parsed = json::ParseText(c.text);
    // ReadJson is checked only where the text parses as JSON, and it must give the same validity
    // as Reader.
    if (!parsed.is_discarded()) {
      EXPECT_EQ(TSignatureSerailizer::ReadJson(parsed, fromTree), c.valid);
    }
  }
}

TEST(SignatureSerializerTest, SetRecordValueRules) {
  struct TCase {
    const char* name;
    const char* value;
    bool wasString;
    bool accepted;
  };
  // wasString tells whether the value came quoted. title must be a string and required must not be
  // one. Numbers are accepted either way, but not with surrounding spaces or a comma decimal,
  // while required trims spaces and ignores case.
  const TCase cases[] = {
      {"page", "7", true, true},      {"PAGE", "-7", false, true},
      {"page", " 7", false, false},   {"height", "2.5", true, true},
      {"width", "2,5", false, false}, {"title", "t", true, true},
      {"title", "t", false, false},   {"required", " TRUE ", false, true},
      {"required", "1", true, false}, {"required", "yes", false, false},
      {"Required", "0", false, true}, {"other", "1", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    TSignature box;
    EXPECT_EQ(TSignatureSerailizer::setRecordValue(box, c.name, c.value, c.wasString), c.accepted);
  }
  TSignature box;
  box.title = "kept";
  box.required = true;
  // A refused title leaves the old value, but a refused required resets it to false.
  EXPECT_FALSE(TSignatureSerailizer::setRecordValue(box, "title", "1", false));
  EXPECT_EQ(box.title, "kept");
  EXPECT_FALSE(TSignatureSerailizer::setRecordValue(box, "required", "yes", false));
  EXPECT_FALSE(box.required);
}

} // namespace
} // namespace scrivana
