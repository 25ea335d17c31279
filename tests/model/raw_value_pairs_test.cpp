/*
 * Tests an ordered list of name/value string pairs and the serializer that turns it into a JSON
 * object whose members are all strings, and back. AddValuePair replaces the first entry whose name
 * matches exactly, with case mattering, and appends otherwise, so duplicates already in the list
 * stay. Writer emits the members in list order, duplicates included. Reader parses from a given
 * position, appends to the list, reports validity and returns the end position. ReadJson fills the
 * list from an already parsed tree.
 */
#include "model/raw_value_pairs.h"
#include "platform/json/object_json.h"

#include <gtest/gtest.h>

namespace scrivana {
namespace {

using TPairs = std::vector<TRawValuePairs::TPair>;

// Case matters: "A" does not match "a", so it is appended. Only the first "a" is replaced; the
// later duplicate "a" keeps "3". Find is also case-sensitive, so "B" finds nothing.
TEST(RawValuePairsTest, AddValuePairReplacesTheFirstExactNameInPlace) {
  TRawValuePairs pairs{{"a", "1"}, {"b", "2"}, {"a", "3"}};
  pairs.AddValuePair("a", "x");
  pairs.AddValuePair("A", "y");
  pairs.AddValuePair("c", "z");
  EXPECT_EQ(pairs.Pairs(), (TPairs{{"a", "x"}, {"b", "2"}, {"a", "3"}, {"A", "y"}, {"c", "z"}}));
  ASSERT_NE(pairs.Find("a"), nullptr);
  EXPECT_EQ(*pairs.Find("a"), "x");
  EXPECT_EQ(pairs.Find("B"), nullptr);
}

TEST(PairSerializerTest, WritesEveryPairAsAStringMemberAndReadsItBack) {
  const TRawValuePairs pairs{{"a", "1"}, {"b", "say \"hi\"\r\nbye"}, {"q\"n", ""}, {"a", "2"}};
  const std::string text = TPairDynArraySerializer::Writer(pairs);
  EXPECT_EQ(text, R"({"a":"1","b":"say \"hi\"\r\nbye","q\"n":"","a":"2"})");

  TRawValuePairs read;
  bool valid = false;
  // The trailing " tail" shows that Reader stops right after the closing brace and returns that
  // position, rather than requiring the text to end there.
  const std::size_t end = TPairDynArraySerializer::Reader(read, text + " tail", 0, valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(end, text.size());
  EXPECT_EQ(read, pairs);

  TRawValuePairs fromTree;
  EXPECT_TRUE(TPairDynArraySerializer::ReadJson(json::ParseText(text), fromTree));
  EXPECT_EQ(fromTree, pairs);
}

TEST(PairSerializerTest, ReaderSemantics) {
  struct TCase {
    const char* text;
    bool valid;
    TPairs pairs;    // what the list holds afterwards
    std::size_t end; // position returned when valid
  };
  // On a bad member Reader stops but keeps the pairs read before it, e.g. the case with "b":2
  // keeps only "a". The end for "{}" is 2, one past the brace. Leading whitespace is skipped, but
  // the trailing comma is not consumed, so the second case ends at 7.
  const TCase cases[] = {
      {"{}", true, {}, 2},
      {" \t\r\n{ } ,", true, {}, 7},
      {R"({"a":"1"})", true, {{"a", "1"}}, 9},
      {R"({"\u00e9":"\ud83d\ude00"})", true, {{"\xc3\xa9", "\xf0\x9f\x98\x80"}}, 25},
      {R"({"a":"1","b":2,"c":"3"})", false, {{"a", "1"}}, 0},
      {R"({"a":1})", false, {}, 0},
      {R"({"a":"1","b":true})", false, {{"a", "1"}}, 0},
      {R"({"a":null})", false, {}, 0},
      {R"({"a":{"b":"c"}})", false, {}, 0},
      {R"({"a":["b"]})", false, {}, 0},
      {R"({"a":"1")", false, {{"a", "1"}}, 0},
      {R"({"a" "1"})", false, {}, 0},
      {R"({a:"1"})", false, {}, 0},
      {R"(["a","1"])", false, {}, 0},
      {"", false, {}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from a list that already holds one pair, so the expected list is that pair
    // followed by whatever Reader appended.
    TRawValuePairs pairs{{"before", "x"}};
    // valid starts as the opposite of the expected result, so the check fails unless Reader
    // actually sets it.
    bool valid = !c.valid;
    const std::size_t end = TPairDynArraySerializer::Reader(pairs, c.text, 0, valid);
    EXPECT_EQ(valid, c.valid);
    TPairs expected{{"before", "x"}};
    expected.insert(expected.end(), c.pairs.begin(), c.pairs.end());
    EXPECT_EQ(pairs.Pairs(), expected);
    if (c.valid) {
      EXPECT_EQ(end, c.end);
    }
  }
}

TEST(PairSerializerTest, ReadsFromAGivenPosition) {
  const std::string text = R"(["x",{"k":"v"},1])";
  TRawValuePairs pairs;
  bool valid = false;
  // Position 5 is the '{' of the inner object, and 14 is one past its closing brace. From position
  // 1, which holds a string, and from a position past the end, Reader reports invalid and returns
  // the given position unchanged.
  EXPECT_EQ(TPairDynArraySerializer::Reader(pairs, text, 5, valid), 14u);
  EXPECT_TRUE(valid);
  EXPECT_EQ(pairs.Pairs(), (TPairs{{"k", "v"}}));
  EXPECT_EQ(TPairDynArraySerializer::Reader(pairs, text, 1, valid), 1u);
  EXPECT_FALSE(valid);
  EXPECT_EQ(TPairDynArraySerializer::Reader(pairs, text, 500, valid), 500u);
  EXPECT_FALSE(valid);
}

TEST(PairSerializerTest, EmptyListIsAnEmptyObject) {
  EXPECT_EQ(TPairDynArraySerializer::Writer(TRawValuePairs()), "{}");
  EXPECT_EQ(json::WriteObjectText(TRawValuePairs()), "{}");
}

} // namespace
} // namespace scrivana
