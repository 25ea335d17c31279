/*
 * Tests that ReadStoreFile hands every record of a store file to a callback with its table index,
 * ID, the text of its fields and its key texts, and that a malformed file fails to open with a
 * message naming the JSON error or the bad shape. The fixture writes the given text into a
 * temporary folder, reads it back through the POSIX file steps and collects the records in the
 * order they arrive.
 */
#include "platform/store/store_file_reader.h"
#include "platform/store/store_files.h"
#include "platform/store/store_test_folder.h"

#include <gtest/gtest.h>

namespace scrivana::store {
namespace {

using nlohmann::ordered_json;
using testing::WriteText;

class TStoreFileReaderTest : public ::testing::Test {
protected:
  std::filesystem::path File() const { return FFolder.Path() / "scrivana.json"; }

  std::vector<TFileRecord> Read(const std::string& text) {
    WriteText(File(), text);
    std::vector<TFileRecord> records;
    ReadStoreFile(*PosixStoreFiles(), File(), testing::TestTables(), [&](TFileRecord&& record) {
      records.push_back(std::move(record));
      return true;
    });
    return records;
  }

  testing::TTempFolder FFolder;
};

TEST_F(TStoreFileReaderTest, KeepsEachRecordsOwnTextWhenItIsCompactAndIdFirst) {
  struct TCase {
    // The one ContentSession record in each case, which sits in the second table, so its table
    // index is 1.
    std::string record; // as the file holds it, one ContentSession
    TStoreId id;
    std::string fieldsText; // as the store keeps it
    // The JSON text of the record's SID key, or nullopt when the record has no SID; "5" and 5.0
    // both give 5, while the string "5" keeps its quotes.
    std::optional<std::string> sidKey;
  };
  // Text after a leading "ID" is kept byte for byte, spaces included, so {"ID":3, "SID": 5 } keeps
  // { "SID": 5 }. Any other layout is parsed again, so a repeated key keeps its last value:
  // "ID":2,"ID":3 gives ID 3.
  const TCase cases[] = {
      // The store's own form keeps its text, even where writing it again would differ.
      {R"({"ID":3,"SID":5})", 3, R"({"SID":5})", "5"},
      {R"({"ID":3})", 3, "{}", std::nullopt},
      {R"({"ID":3,"SID":5,"n":12})", 3, R"({"SID":5,"n":12})", "5"},
      {R"({"ID":3,"w":1.50,"e":"\u00e9","SID":5.0})", 3, R"({"w":1.50,"e":"\u00e9","SID":5.0})",
       "5"},
      {R"({"ID":3,"a":"}{\"]","b":{"c":[1,{"d":2}],"e":[]},"SID":"5"})", 3,
       R"({"a":"}{\"]","b":{"c":[1,{"d":2}],"e":[]},"SID":"5"})", "\"5\""},
      {R"({"ID":3, "SID": 5 })", 3, R"({ "SID": 5 })", "5"},
      // Anything else is parsed and written in the compact form.
      {R"({"SID":5,"ID":3})", 3, R"({"SID":5})", "5"},
      {"{\n  \"ID\": 3,\n  \"SID\": 5\n}", 3, R"({"SID":5})", "5"},
      {"{\"ID\":3,\t\"w\":1.50}", 3, R"({"w":1.5})", std::nullopt},
      {R"({"ID":2,"ID":3,"SID":5})", 3, R"({"SID":5})", "5"},
      {R"({"ID":3,"SID":{"b":1, "a":[2]}})", 3, R"({"SID":{"b":1,"a":[2]}})", R"({"b":1,"a":[2]})"},
      {R"({"ID":3,"SID":1,"SID":2})", 3, R"({"SID":2})", "2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.record);
    const std::vector<TFileRecord> records =
        Read("[{\"Device\":[]},{\"ContentSession\":[\n" + c.record + "\n]}]");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Table, 1u);
    EXPECT_EQ(records[0].Id, c.id);
    EXPECT_EQ(records[0].FieldsText, c.fieldsText);
    ASSERT_EQ(records[0].Keys.size(), 1u);
    EXPECT_EQ(records[0].Keys[0], c.sidKey);
    // Whatever text is kept, it reads as the record without its "ID".
    ordered_json expected = ordered_json::parse(c.record);
    expected.erase("ID");
    EXPECT_EQ(ordered_json::parse(records[0].FieldsText), expected);
  }
}

TEST_F(TStoreFileReaderTest, HandsOutEveryRecordOfEveryTableInFileOrder) {
  const std::vector<TFileRecord> records =
      Read(R"([{"ContentSession":[{"ID":9,"SID":1},{"ID":4,"SID":[{"x":"]"}]}]},)"
           "\n"
           R"({"Device":[{"ID":1,"GUID":"{A}"},{"ID":2,"name":12.5}]}])");
  std::vector<std::string> seen;
  for (const TFileRecord& record : records)
    seen.push_back(std::to_string(record.Table) + " " + std::to_string(record.Id) + " " +
                   record.FieldsText + " " + record.Keys[0].value_or("-"));
  // The table index follows the table definitions, not the order in the file: ContentSession is 1
  // even though it comes first. Records within a table keep their file order, 9 before 4.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(1 9 {"SID":1} 1)", R"(1 4 {"SID":[{"x":"]"}]} [{"x":"]"}])",
                      R"(0 1 {"GUID":"{A}"} "{A}")", R"(0 2 {"name":12.5} -)"}));
}

TEST_F(TStoreFileReaderTest, AnErrorInTheJsonWinsOverAnEarlierOneInTheShape) {
  const std::string text = R"([{"Devices":[]},{"ContentSession":[{"ID":1,]}])";
  std::size_t errorByte = 0;
  try {
    const ordered_json parsed = ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    errorByte = e.byte;
  }
  // Pins the parser's error offset, so the expected message below quotes the same byte.
  ASSERT_EQ(errorByte, 44u);
  WriteText(File(), text);
  const std::string prefix = "The store file " + File().string() + " is malformed: ";
  EXPECT_EQ(testing::OpenError(File()), prefix + "not JSON (error at byte 44)");
  WriteText(File(), R"([{"Devices":[]},{"ContentSession":[{"ID":1}]}])");
  // With the JSON fixed, the unknown table name becomes the error.
  EXPECT_EQ(testing::OpenError(File()), prefix + "unknown table \"Devices\"");
}

} // namespace
} // namespace scrivana::store
