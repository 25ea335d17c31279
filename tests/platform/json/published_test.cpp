/*
 * Checks the published-property layer. A class describes itself once through ClassOf, giving its
 * name, its parent's TClassInfo, its fields and computed values, and its methods. WriteObject and
 * ReadObject walk that description to turn an object into JSON and back. Lookups by name ignore
 * letter case, except in TClassRegistry. ReadNewObject uses TClassRegistry to create the class a
 * document's ClassName names and then reads the members into it.
 */
#include "platform/json/class_registry.h"
#include "platform/json/collection.h"
#include "platform/json/object_json.h"
#include "platform/json/published.h"

#include <gtest/gtest.h>

namespace scrivana::json {
namespace {

// A small family of classes that uses every kind of member.
class TPart : public TPersistent {
public:
  std::string label;
  static const TClassInfo& StaticClassInfo() {
    // A function-local static, so the description is built once, on first use, and every call
    // returns the same address, which ClassRegistryTest compares.
    static const TClassInfo info =
        ClassOf<TPart>("TPart", nullptr, {Field("label", &TPart::label)});
    return info;
  }
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  // A source of another class goes to AssignError, which, as PersistentTest shows, throws
  // EConvertError naming both classes.
  void Assign(const TPersistent& source) override {
    const auto* part = dynamic_cast<const TPart*>(&source);
    if (!part)
      AssignError(&source);
    label = part->label;
  }
};

class TBase : public TPersistent {
public:
  std::string name;
  std::int32_t count = 0;
  static const TClassInfo& StaticClassInfo() {
    static const TClassInfo info = ClassOf<TBase>(
        "TBase", nullptr, {Field("name", &TBase::name), Field("count", &TBase::count)});
    return info;
  }
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

class TDerived : public TBase {
public:
  std::int64_t big = 0;
  std::uint32_t pass = 0;
  double ratio = 0;
  TCurrency price;
  bool flag = false;
  TDateTime when;
  std::vector<std::string> lines;
  std::unique_ptr<TPart> part;
  TCollection<TPart> parts;

  // Published below as a method, so callers can reach it by name through FindMethod.
  void LinesSetSize(std::int32_t size) { lines.resize(std::size_t(size)); }

  static const TClassInfo& StaticClassInfo() {
    using T = TDerived;
    // Passing TBase's description as the parent is what makes name and count readable, writable
    // and findable on TDerived. "kind" is computed from the object and cannot be written, so
    // reading skips it.
    static const TClassInfo info = ClassOf<T>(
        "TDerived", &TBase::StaticClassInfo(),
        {Computed<T>("kind", TPropKind::Text, [](const T& o) { return TJson(o.ClassName()); }),
         Field("big", &T::big), Field("pass", &T::pass), Field("ratio", &T::ratio),
         Field("price", &T::price), Field("flag", &T::flag), Field("when", &T::when),
         Field("lines", &T::lines), ObjectField("part", &T::part, true),
         CollectionField("parts", &T::parts)},
        {Method("LinesSetSize", &T::LinesSetSize)});
    return info;
  }
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

// Expected order: TDerived's own properties in declaration order, then TBase's. A null part is
// left out. The double 0.1 + 0.2 writes as 0.3, and a date with no time of day writes as the date
// only.
TEST(ObjectJsonTest, WritesOwnMembersFirstThenEachParentsAndClassNameFirstWhenAsked) {
  TDerived object;
  object.name = "n";
  object.count = -3;
  object.big = 1LL << 40;
  object.pass = 4000000000u;
  object.ratio = 0.1 + 0.2;
  object.price = TCurrency::FromDouble(12.34);
  object.flag = true;
  object.when = TDateTime::FromDate(2024, 3, 1);
  object.lines = {"a", "b"};
  object.parts.Add().label = "p1";
  EXPECT_EQ(WriteObjectText(object),
            R"({"kind":"TDerived","big":1099511627776,"pass":4000000000,"ratio":0.3,)"
            R"("price":12.34,"flag":true,"when":"2024-03-01","lines":["a","b"],)"
            R"("parts":[{"label":"p1"}],"name":"n","count":-3})");

  object.part = std::make_unique<TPart>();
  // With the second argument true, ClassName comes first in the output. A set part writes as a
  // nested object of its own members.
  const TJson withClass = WriteObject(object, true);
  EXPECT_EQ(withClass.begin().key(), "ClassName");
  EXPECT_EQ(withClass.at("ClassName"), "TDerived");
  EXPECT_EQ(withClass.at("part"), TJson({{"label", ""}}));
}

TEST(ObjectJsonTest, ReadsMembersRegardlessOfCaseAndOrderSkippingWhatIsNotWritable) {
  TDerived object;
  // Upper- and mixed-case keys still match. ClassName, the read-only "kind" and "unknown" are
  // skipped without error. "Price":2 stores Scaled 20000, a fixed scale of 10000 per unit.
  ReadObject(ParseText(R"({"COUNT":7,"Name":"x","ClassName":"TOther","kind":"ignored",
                           "unknown":[1],"WHEN":"2024-03-01T12:00:00","Price":2,
                           "part":{"LABEL":"inner"},"parts":[{"label":"a"},{"label":"b"}]})"),
             object);
  EXPECT_EQ(object.count, 7);
  EXPECT_EQ(object.name, "x");
  EXPECT_EQ(object.when.ToIso(), "2024-03-01T12:00:00");
  EXPECT_EQ(object.price.Scaled, 20000);
  ASSERT_TRUE(object.part);
  EXPECT_EQ(object.part->label, "inner");
  ASSERT_EQ(object.parts.Count(), 2u);
  EXPECT_EQ(object.parts[1].label, "b");

  // An explicit null clears the owned part, and writing then leaves it out again.
  ReadObject(ParseText(R"({"part":null})"), object);
  EXPECT_FALSE(object.part);
  EXPECT_FALSE(WriteObject(object).contains("part"));
}

TEST(ObjectJsonTest, RefusesMembersOfTheWrongTypeAndKeepsThoseReadBefore) {
  // Each refused text fails on type or range: a non-object top level, a string or fraction for an
  // int32, 2^31 for int32, -1 for uint32, 2^63 for int64, a non-string date or a date in an
  // unknown layout, a mixed string list, or a collection that is not an array of valid items.
  const char* refused[] = {
      R"([])",
      R"({"count":"7"})",
      R"({"count":2147483648})",
      R"({"count":1.5})",
      R"({"pass":-1})",
      R"({"big":9223372036854775808})",
      R"({"ratio":"0.5"})",
      R"({"flag":1})",
      R"({"when":"24/07/1977"})",
      R"({"when":true})",
      R"({"lines":["a",1]})",
      R"({"lines":"a"})",
      R"({"part":"x"})",
      R"({"parts":{}})",
      R"({"parts":[{"label":3}]})",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    TDerived object;
    EXPECT_THROW(ReadObject(ParseText(text), object), EJsonReadError);
  }

  TDerived object;
  object.parts.Add().label = "kept";
  // Members are read in document order with no rollback. name is already set when count fails, and
  // flag, which comes after the failure, keeps false.
  EXPECT_THROW(ReadObject(ParseText(R"({"name":"first","count":"x","flag":true})"), object),
               EJsonReadError);
  EXPECT_EQ(object.name, "first");
  EXPECT_FALSE(object.flag);
  // The second item fails, yet the collection still holds only "kept". A failed read of a
  // collection leaves its earlier contents as they were.
  EXPECT_THROW(ReadObject(ParseText(R"({"parts":[{"label":"a"},{"label":1}]})"), object),
               EJsonReadError);
  ASSERT_EQ(object.parts.Count(), 1u);
  EXPECT_EQ(object.parts[0].label, "kept");
}

// The text form must survive escapes, a negative int64, an exponent-form double, a date with a
// time, an empty list entry and an owned part.
TEST(ObjectJsonTest, WrittenObjectReadsBackEqual) {
  TDerived object;
  object.name = "n\"\n";
  object.big = -5;
  object.ratio = 1e-7;
  object.when = TDateTime(45000.25);
  object.lines = {"", "x"};
  object.part = std::make_unique<TPart>();
  object.part->label = "p";
  TDerived copy;
  ReadObject(ParseText(WriteObjectText(object)), copy);
  EXPECT_EQ(WriteObjectText(copy), WriteObjectText(object));
}

TEST(ClassInfoTest, FindsPropertiesAndMethodsRegardlessOfCase) {
  const TClassInfo& info = TDerived::StaticClassInfo();
  // Lookup ignores case, but Name() returns the name as declared.
  ASSERT_NE(info.FindProp("NAME"), nullptr);
  EXPECT_EQ(info.FindProp("NAME")->Name(), "name");
  EXPECT_EQ(info.FindProp("nope"), nullptr);
  EXPECT_TRUE(info.FindProp("kind")->ReadOnly());
  EXPECT_TRUE(info.InheritsFrom(TBase::StaticClassInfo()));
  // InheritsFrom follows only the parent chain, so it holds one way.
  EXPECT_FALSE(TBase::StaticClassInfo().InheritsFrom(info));

  TDerived object;
  const TPublishedMethod* method = info.FindMethod("linessetsize");
  ASSERT_NE(method, nullptr);
  // The argument 3 reaches LinesSetSize, which resizes lines. FindMethod on the parent fails,
  // because methods are not inherited downward.
  method->Call(object, 3);
  EXPECT_EQ(object.lines.size(), 3u);
  EXPECT_EQ(TBase::StaticClassInfo().FindMethod("LinesSetSize"), nullptr);
}

TEST(ClassRegistryTest, CreatesByExactNameAndReadsNewObjectsByClassName) {
  // Unlike property lookup, registry lookup is case-sensitive, and Create returns nullptr for an
  // unknown name instead of throwing.
  TClassRegistry::Register(TDerived::StaticClassInfo());
  TClassRegistry::Register(TPart::StaticClassInfo());
  EXPECT_EQ(TClassRegistry::Find("TDerived"), &TDerived::StaticClassInfo());
  EXPECT_EQ(TClassRegistry::Find("tderived"), nullptr);
  EXPECT_EQ(TClassRegistry::Create("TNoSuchClass"), nullptr);

  auto object = ReadNewObject(ParseText(R"({"ClassName":"TDerived","name":"made"})"));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->ClassName(), "TDerived");
  EXPECT_EQ(static_cast<TDerived&>(*object).name, "made");

  // Refused: no ClassName, a name in the wrong case, a non-string name, and a member error after a
  // successful creation. Every one throws EJsonReadError.
  for (const char* refused : {R"({"name":"x"})", R"({"ClassName":"tderived"})",
                              R"({"ClassName":3})", R"({"ClassName":"TDerived","count":"x"})"}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(ReadNewObject(ParseText(refused)), EJsonReadError);
  }
}

TEST(PersistentTest, AssignFromAnUnrelatedClassIsAConversionError) {
  TPart part;
  TDerived derived;
  try {
    // what() names the source class first and the target class second.
    part.Assign(derived);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.ClassName(), "EConvertError");
    EXPECT_STREQ(e.what(), "Cannot assign a TDerived to a TPart");
  }
  TPart other;
  other.label = "copied";
  part.Assign(other);
  EXPECT_EQ(part.label, "copied");
}

TEST(CollectionTest, AssignMakesFreshCopies) {
  TCollection<TPart> source;
  source.Add().label = "a";
  source.Add().label = "b";
  TCollection<TPart> target;
  target.Add().label = "old";
  // Assign drops "old" and makes its own items, so a later change to the source does not show in
  // the target.
  target.Assign(source);
  ASSERT_EQ(target.Count(), 2u);
  source[0].label = "changed";
  EXPECT_EQ(target[0].label, "a");
  EXPECT_EQ(target[1].label, "b");
}

} // namespace
} // namespace scrivana::json
