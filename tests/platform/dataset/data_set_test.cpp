/*
 * Tests the in-memory data set: declaring typed columns, creating the set, appending and walking
 * records, and reading and writing values as text, dates and numbers. Columns may be declared only
 * before CreateDataSet, and values can be read or written only while a record is current. For that
 * reason the fixture declares one column of each type, creates the set and appends one record.
 */
#include "platform/dataset/data_set.h"

#include <gtest/gtest.h>

namespace scrivana::dataset {
namespace {

class TDataSetTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDataSet.AddFieldDef("name", TFieldType::String, 5);
    FDataSet.AddFieldDef("born", TFieldType::Date);
    FDataSet.AddFieldDef("seen", TFieldType::DateTime);
    FDataSet.AddFieldDef("consent", TFieldType::Boolean);
    FDataSet.AddFieldDef("gender", TFieldType::ShortInt);
    FDataSet.AddFieldDef("count", TFieldType::Integer);
    FDataSet.AddFieldDef("weight", TFieldType::Single);
    FDataSet.AddFieldDef("ratio", TFieldType::Double);
    FDataSet.AddFieldDef("fee", TFieldType::Currency);
    FDataSet.CreateDataSet();
    FDataSet.Append();
  }
  TDataSet FDataSet;
};

TEST_F(TDataSetTest, EachColumnConvertsTextItsOwnWay) {
  struct TCase {
    const char* field;
    const char* text;
    const char* stored;
  };
  // Text is converted to the column's type and read back in a fixed form. The size 5 counts each
  // two-byte sequence as one character, so twelve bytes become ten. A date drops its time,
  // booleans read as True or False whatever their case, and a plus sign is dropped. Currency keeps
  // four decimals, so 12.34567 becomes 12.3457.
  const TCase cases[] = {
      {"name", "Okafor", "Okafo"},
      {"name", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"name", "", ""},
      {"born", "1977-07-24", "1977-07-24"},
      {"born", "1977-07-24T10:00:00", "1977-07-24"},
      {"seen", "1977-07-24T10:00:00", "1977-07-24T10:00:00"},
      {"consent", "TRUE", "True"},
      {"consent", "false", "False"},
      {"gender", "-128", "-128"},
      {"gender", "+127", "127"},
      {"count", "2147483647", "2147483647"},
      {"weight", "0.5", "0.5"},
      {"ratio", "12.25", "12.25"},
      {"fee", "12.34567", "12.3457"},
      {"ratio", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.text);
    TField field = FDataSet.FieldByName(c.field);
    field.SetAsString(c.text);
    EXPECT_EQ(field.AsString(), c.stored);
  }
  // The last case gave the ratio empty text, which leaves the value null rather than zero.
  EXPECT_TRUE(FDataSet.FieldByName("ratio").IsNull());
}

TEST_F(TDataSetTest, TextsAColumnCannotReadAreRefusedAndTheValueStays) {
  struct TCase {
    const char* field;
    const char* text;
    bool rangeError;
  };
  // Text in the wrong form throws json::EConvertError, while a well-formed number outside the
  // column's range throws EDatabaseError. 128 and -129 fall just outside -128 to 127, and
  // 2147483648 lies just above the largest Integer.
  const TCase cases[] = {
      {"born", "24/07/1977", false}, {"seen", "yesterday", false}, {"consent", "yes", false},
      {"gender", "abc", false},      {"gender", "128", true},      {"gender", "-129", true},
      {"count", "2147483648", true}, {"count", "1.5", false},      {"ratio", "12,5", false},
      {"ratio", "1e999", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.text);
    TField field = FDataSet.FieldByName(c.field);
    // Clearing first lets the later IsNull check show that a refused text wrote nothing.
    field.Clear();
    if (c.rangeError)
      EXPECT_THROW(field.SetAsString(c.text), EDatabaseError);
    else
      EXPECT_THROW(field.SetAsString(c.text), json::EConvertError);
    EXPECT_TRUE(field.IsNull());
  }
  try {
    FDataSet.FieldByName("gender").SetAsString("200");
    FAIL();
  } catch (const EDatabaseError& e) {
    // The range message names the text, the column and both limits.
    EXPECT_STREQ(e.what(),
                 "200 is not a valid value for field 'gender'. The allowed range is -128 to 127");
  }
}

TEST_F(TDataSetTest, ColumnsAreFoundRegardlessOfCaseAndAMissingOneIsAnError) {
  // Lookup ignores case and returns the name as it was declared. For a missing column, FindField
  // gives a false value where FieldByName throws.
  EXPECT_EQ(FDataSet.FieldByName("GENDER").FieldName(), "gender");
  EXPECT_FALSE(FDataSet.FindField("nope"));
  try {
    FDataSet.FieldByName("nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.ClassName(), "EDatabaseError");
    EXPECT_STREQ(e.what(), "Field 'nope' not found");
  }
}

TEST_F(TDataSetTest, DatesAsValuesKeepTheirOwnPrecision) {
  // 45000.5 is day 45000 plus half a day. The Date column keeps only the whole day, while the
  // DateTime column also keeps the half.
  const json::TDateTime noon(45000.5);
  FDataSet.FieldByName("born").SetAsDateTime(noon);
  FDataSet.FieldByName("seen").SetAsDateTime(noon);
  EXPECT_EQ(FDataSet.FieldByName("born").AsDateTime().Days(), 45000);
  EXPECT_EQ(FDataSet.FieldByName("seen").AsDateTime().Days(), 45000.5);
  // Reading or writing a value as a type the column does not hold throws EInvalidCast instead of
  // converting.
  EXPECT_THROW(FDataSet.FieldByName("gender").SetAsDateTime(noon), EInvalidCast);
  EXPECT_THROW(FDataSet.FieldByName("count").AsBoolean(), EInvalidCast);
}

TEST(DataSetTest, ColumnDeclarationsRefuseDuplicatesAndEmptyNames) {
  TDataSet dataSet;
  dataSet.AddFieldDef("Notes", TFieldType::String, 10);
  // Names clash regardless of case, so notes duplicates Notes.
  EXPECT_THROW(dataSet.AddFieldDef("notes", TFieldType::Integer), EDatabaseError);
  EXPECT_THROW(dataSet.AddFieldDef("", TFieldType::Integer), EDatabaseError);
  // Append needs CreateDataSet first, and once the set is created no more columns may be added.
  EXPECT_THROW(dataSet.Append(), EDatabaseError);
  dataSet.CreateDataSet();
  EXPECT_THROW(dataSet.AddFieldDef("later", TFieldType::Integer), EDatabaseError);
  // The set is created but has no current record, so there is no value to read.
  EXPECT_THROW(dataSet.FieldByName("Notes").AsString(), EDatabaseError);
}

TEST(DataSetTest, RecordsAreAppendedAndWalkedInOrder) {
  TDataSet dataSet;
  dataSet.AddFieldDef("n", TFieldType::Integer);
  dataSet.CreateDataSet();
  // Each record is appended, filled and posted before the next one. First, Eof and Next then walk
  // them in the order they were added.
  for (int i = 1; i <= 3; ++i) {
    dataSet.Append();
    dataSet.FieldByName("n").SetAsInteger(i * 10);
    dataSet.Post();
  }
  EXPECT_EQ(dataSet.RecordCount(), 3u);
  std::vector<std::int64_t> seen;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
    seen.push_back(dataSet.FieldByName("n").AsInteger());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{10, 20, 30}));
  dataSet.EmptyDataSet();
  EXPECT_EQ(dataSet.RecordCount(), 0u);
}

} // namespace
} // namespace scrivana::dataset
