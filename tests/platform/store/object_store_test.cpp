/*
 * Tests an object store that keeps named tables of JSON records, each with a positive integer ID,
 * in one JSON file with a journal beside it. The cases add, update, delete and batch records, then
 * compare the file text, the journal header and what a fresh opening reads back. Other cases cover
 * how IDs are given and never reused, lookups by member value with and without an index, and
 * errors for unknown tables, bad records and malformed or unreadable files. The last ones cover
 * the lock that keeps a second opener out.
 */
#include "platform/store/object_store.h"
#include "platform/store/store_test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace scrivana::store {
namespace {

using nlohmann::ordered_json;
using testing::ReadText;
using testing::TestTables;
using testing::WriteText;

// The bool parameter picks the table set from TestTables. File gives the store path; the journal,
// lock and temporary file sit beside it under the same name with .journal, .lock and .tmp added.
class TObjectStoreTest : public ::testing::TestWithParam<bool> {
protected:
  // Run with every table kept in memory, and again with every table kept on disk.
  std::vector<TTableDef> Tables() const { return TestTables(GetParam()); }
  std::filesystem::path File() const { return FFolder.Path() / "scrivana.json"; }
  testing::TTempFolder FFolder;
};

TEST_P(TObjectStoreTest, WritesTheDocumentedFileAndReadsItBack) {
  {
    TObjectStore store(Tables(), File());
    // IDs count from 1 in each table, so Device takes 1 and 2 while the first ContentSession
    // record takes 1.
    EXPECT_EQ(store.Add("Device", {{"GUID", "{A}"}, {"name", "Tablet 1"}, {"pairingPass", 7}}), 1);
    EXPECT_EQ(store.Add("Device", {{"name", "Tablet 2"}, {"GUID", "{B}"}}), 2);
    EXPECT_EQ(store.Add("ContentSession", ordered_json::object()), 1);
    // Update replaces the whole field set: pairingPass is gone from record 1 in the file below,
    // and the escaped quotes show the name was stored as given.
    EXPECT_TRUE(store.Update("Device", 1, {{"GUID", "{A}"}, {"name", "Tablet \"one\""}}));
    // Every change is on the disk as soon as its call returns, before the store is closed.
    EXPECT_EQ(testing::ReopenAndSnapshot(File()), testing::Snapshot(store));
    // Flush folds the journal into the file. The values in the remaining header match the next ID
    // each table would give: Device 3 and ContentSession 2.
    store.Flush();
    // Then the file alone holds every record, and the journal nothing but its header.
    EXPECT_EQ(ReadText(File().string() + ".journal"),
              "scrivana-store-journal 2 {\"ContentSession\":2,\"Device\":3}\n");
    // The file lists tables in the fixture's order, one record per line, with the ID first and
    // then the members in the order they were given.
    EXPECT_EQ(ReadText(File()), "[\n"
                                "{\"Device\":[\n"
                                "{\"ID\":1,\"GUID\":\"{A}\",\"name\":\"Tablet \\\"one\\\"\"},\n"
                                "{\"ID\":2,\"name\":\"Tablet 2\",\"GUID\":\"{B}\"}]},\n"
                                "{\"ContentSession\":[\n"
                                "{\"ID\":1}]}\n"
                                "]\n");
  }
  TObjectStore reopened(Tables(), File());
  const std::vector<TStoredRecord> devices = reopened.List("Device");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].Id, 1);
  // Fields hold the members without the ID, in their stored order.
  EXPECT_EQ(devices[0].Fields.dump(), R"({"GUID":"{A}","name":"Tablet \"one\""})");
  EXPECT_EQ(devices[1].Fields.dump(), R"({"name":"Tablet 2","GUID":"{B}"})");
  EXPECT_EQ(reopened.Get("ContentSession", 1), ordered_json::object());
}

TEST_P(TObjectStoreTest, ReadsWhatAnotherWriterLaidOutDifferently) {
  // Tables in another order, blanks, "ID" not first: accepted, and written back in the usual
  // layout with the next change.
  WriteText(File(), R"([ {"ContentSession": [ {"SID": 5, "ID": 3} ]}, {"Device": []} ])");
  TObjectStore store(Tables(), File());
  // The ID is taken from wherever it stands in the record and left out of the fields.
  EXPECT_EQ(store.Get("ContentSession", 3), (ordered_json{{"SID", 5}}));
  // The next ID follows the highest one read, 3, so this add gets 4. The change also rewrites the
  // whole file in the layout of the first test.
  EXPECT_EQ(store.Add("ContentSession", {{"SID", 6}}), 4);
  EXPECT_EQ(ReadText(File()), "[\n{\"Device\":[]},\n{\"ContentSession\":[\n"
                              "{\"ID\":3,\"SID\":5},\n{\"ID\":4,\"SID\":6}]}\n]\n");
}

TEST_P(TObjectStoreTest, GivesIdsFromOneThatAreNeverReusedWhileOpen) {
  TObjectStore store(Tables(), File());
  EXPECT_EQ(store.Add("Device", {{"GUID", "a"}}), 1);
  EXPECT_EQ(store.Add("Device", {{"GUID", "b"}}), 2);
  EXPECT_TRUE(store.Delete("Device", 2));
  // The deleted 2 is skipped, not handed out again.
  EXPECT_EQ(store.Add("Device", {{"GUID", "c"}}), 3);
  EXPECT_EQ(store.Add("ContentSession", {{"SID", 1}}), 1) << "each table counts on its own";
  // An "ID" among the fields does not choose the ID and is not stored as a member.
  EXPECT_EQ(store.Add("Device", {{"ID", 99}, {"GUID", "d"}}), 4);
  EXPECT_EQ(store.Get("Device", 4), (ordered_json{{"GUID", "d"}}));
}

TEST_P(TObjectStoreTest, NeverGivesAnIdAgainAfterAReopenOrAFold) {
  // The records with the highest IDs are deleted; how the store ends and is opened again varies.
  struct TCase {
    const char* name;
    bool crash;        // the files as a crash leaves them, the deletes only in the journal
    int laterOpenings; // openings before the add, each changing the remaining record
  };
  // After the deletes, Device holds only ID 1 and ContentSession nothing. The records alone would
  // suggest 2 and 1 as the next IDs, but every case expects 3 and 2.
  const TCase cases[] = {{"clean stop (the journal folded into the file)", false, 0},
                         {"crash", true, 0},
                         {"clean stop, then two openings that write the file again", false, 2},
                         {"crash, then an opening that writes the file again", true, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TTempFolder folder;
    std::filesystem::path file = folder.Path() / "scrivana.json";
    {
      TObjectStore store(Tables(), file);
      store.Add("Device", {{"GUID", "a"}});
      store.Add("Device", {{"GUID", "b"}});
      store.Add("ContentSession", {{"SID", 5}});
      ASSERT_TRUE(store.Delete("Device", 2));
      ASSERT_TRUE(store.Delete("ContentSession", 1));
      if (c.crash) {
        // The copies are taken while the store is still open, before its destructor runs, so they
        // hold the files as they stand mid-session.
        std::filesystem::create_directory(folder.Path() / "crash");
        for (const char* name : {"scrivana.json", "scrivana.json.journal"})
          std::filesystem::copy_file(folder.Path() / name, folder.Path() / "crash" / name);
        file = folder.Path() / "crash" / "scrivana.json";
      }
    }
    // Each opening makes a change that writes the file again, so the next IDs must survive being
    // written back, not only being read.
    for (int n = 0; n < c.laterOpenings; ++n) {
      TObjectStore store(Tables(), file);
      ASSERT_TRUE(store.Update("Device", 1, {{"GUID", "a" + std::to_string(n)}}));
    }
    TObjectStore store(Tables(), file);
    EXPECT_EQ(store.Add("Device", {{"GUID", "c"}}), 3);
    EXPECT_EQ(store.Add("ContentSession", {{"SID", 6}}), 2);
  }
}

TEST_P(TObjectStoreTest, ReportsMissingRecordsWithoutWriting) {
  TObjectStore store(Tables(), File());
  EXPECT_FALSE(store.Update("Device", 1, {{"GUID", "a"}}));
  EXPECT_FALSE(store.Delete("Device", 1));
  EXPECT_EQ(store.Get("Device", 1), std::nullopt);
  // Failed calls count no change and create no file; the three successful calls below count three.
  EXPECT_EQ(store.ChangeCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(File()));

  store.Add("Device", {{"GUID", "a"}});
  store.Update("Device", 1, {{"GUID", "b"}});
  store.Delete("Device", 1);
  EXPECT_EQ(store.ChangeCount(), 3u);
}

// A batch is written whole, or not at all when one of its updates names no record.
TEST_P(TObjectStoreTest, WritesABatchOfAddsAndUpdatesTogether) {
  {
    TObjectStore store(Tables(), File());
    store.Add("Device", {{"GUID", "a"}});
    // An ID of 0 asks for an add, and any other ID for an update of that record. The returned IDs
    // follow entry order: the adds get Device 2 and 3 and ContentSession 1, and the update answers
    // its own 1.
    const auto ids = store.Put({{"Device", 0, {{"GUID", "b"}}},
                                {"Device", 1, {{"GUID", "a2"}}},
                                {"ContentSession", 0, ordered_json::object()},
                                {"Device", 0, {{"GUID", "c"}}}});
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<TStoreId>{2, 1, 1, 3}));
    // One earlier add plus the four batch entries make 5.
    EXPECT_EQ(store.ChangeCount(), 5u);

    // Device 9 does not exist, so the whole batch is refused. Its add of d is not kept and takes
    // no ID, since the next add still gets 4.
    EXPECT_EQ(store.Put({{"Device", 0, {{"GUID", "d"}}}, {"Device", 9, {{"GUID", "x"}}}}),
              std::nullopt);
    EXPECT_EQ(store.ChangeCount(), 5u);
    EXPECT_EQ(store.FindFirst("Device", "GUID", "d"), std::nullopt);
    EXPECT_EQ(store.Add("Device", {{"GUID", "e"}}), 4);
    EXPECT_EQ(testing::ReopenAndSnapshot(File()), testing::Snapshot(store));
  }
  TObjectStore reopened(Tables(), File());
  std::vector<std::string> guids;
  for (const TStoredRecord& device : reopened.List("Device"))
    guids.push_back(std::to_string(device.Id) + "=" + device.Fields["GUID"].get<std::string>());
  EXPECT_EQ(guids, (std::vector<std::string>{"1=a2", "2=b", "3=c", "4=e"}));
}

TEST_P(TObjectStoreTest, RefusesUnknownTablesAndBadRecordsChangingNothing) {
  TObjectStore store(Tables(), File());
  // Table names are matched exactly, so lowercase device is unknown, and every call on an unknown
  // table throws out_of_range.
  EXPECT_THROW(store.Add("device", {{"GUID", "a"}}), std::out_of_range) << "names are exact";
  EXPECT_THROW(store.Get("Nope", 1), std::out_of_range);
  EXPECT_THROW(store.Update("Nope", 1, {}), std::out_of_range);
  EXPECT_THROW(store.Delete("Nope", 1), std::out_of_range);
  EXPECT_THROW(store.FindFirst("Nope", "GUID", "a"), std::out_of_range);
  EXPECT_THROW(store.List("Nope"), std::out_of_range);

  // A record must be a JSON object; an array is refused with invalid_argument.
  EXPECT_THROW(store.Add("Device", ordered_json::array({1, 2})), std::invalid_argument);
  EXPECT_THROW(store.Add("Device", {{"name", "\xff\xfe"}}), std::invalid_argument);
  const TStoreId id = store.Add("Device", {{"GUID", "a"}});
  EXPECT_THROW(store.Update("Device", id, {{"name", "\xc3"}}), std::invalid_argument);
  // The refused update left the record as it was added and counted no change.
  EXPECT_EQ(store.Get("Device", id), (ordered_json{{"GUID", "a"}}));
  EXPECT_EQ(store.ChangeCount(), 1u);
  EXPECT_EQ(store.Add("Device", {{"GUID", "b"}}), 2) << "a refused add takes no ID";
}

TEST_P(TObjectStoreTest, RefusesAFileItCannotReadWithAOneLineReason) {
  const std::string name = File().string();
  struct TCase {
    std::string content;
    std::string error;
  };
  // Byte positions count from 1: the empty text fails at byte 1, and the unclosed 14-character
  // array at byte 15. Table entries and records are numbered from 1. An ID that is a string, zero,
  // a fraction or 18446744073709551615 gets the same message.
  const TCase cases[] = {
      {"", "The store file " + name + " is malformed: not JSON (error at byte 1)"},
      {"[{\"Device\":[]}", "The store file " + name + " is malformed: not JSON (error at byte 15)"},
      {"{\"Device\":[]}", "The store file " + name + " is malformed: expected an array of tables"},
      {"[{\"Device\":[{\"ID\":1,\"size\":1e999}]}]",
       "The store file " + name + " is malformed: it holds a number out of range"},
      {"[{\"Device\":[],\"ContentSession\":[]}]",
       "The store file " + name + " is malformed: table entry 1 is not an object with one member"},
      {"[[]]",
       "The store file " + name + " is malformed: table entry 1 is not an object with one member"},
      {"[{\"Devices\":[]}]", "The store file " + name + " is malformed: unknown table \"Devices\""},
      {"[{\"Device\":[]},{\"Device\":[]}]",
       "The store file " + name + " is malformed: table \"Device\" appears twice"},
      {"[{\"Device\":{}}]",
       "The store file " + name +
           " is malformed: table \"Device\" does not hold an array of records"},
      {"[{\"Device\":[{\"ID\":1},2]}]",
       "The store file " + name + " is malformed: record 2 of table \"Device\" is not an object"},
      {"[{\"Device\":[{\"GUID\":\"a\"}]}]",
       "The store file " + name +
           " is malformed: record 1 of table \"Device\" has no positive integer \"ID\""},
      {"[{\"Device\":[{\"ID\":\"1\"}]}]",
       "The store file " + name +
           " is malformed: record 1 of table \"Device\" has no positive integer \"ID\""},
      {"[{\"Device\":[{\"ID\":0}]}]",
       "The store file " + name +
           " is malformed: record 1 of table \"Device\" has no positive integer \"ID\""},
      {"[{\"Device\":[{\"ID\":1.5}]}]",
       "The store file " + name +
           " is malformed: record 1 of table \"Device\" has no positive integer \"ID\""},
      {"[{\"Device\":[{\"ID\":18446744073709551615}]}]",
       "The store file " + name +
           " is malformed: record 1 of table \"Device\" has no positive integer \"ID\""},
      {"[{\"Device\":[{\"ID\":2},{\"ID\":2}]}]",
       "The store file " + name + " is malformed: table \"Device\" holds the ID 2 twice"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.content);
    WriteText(File(), c.content);
    // OpenError returns the message the opening gave; a table entry with two members and a bare
    // array fail the same one-member check.
    EXPECT_EQ(testing::OpenError(File()), c.error);
  }
  // The accepted twin of the last case.
  WriteText(File(), "[{\"Device\":[{\"ID\":2},{\"ID\":3}]}]");
  EXPECT_EQ(TObjectStore(Tables(), File()).List("Device").size(), 2u);
}

TEST_P(TObjectStoreTest, RefusesToOpenWhenItCannotReadItsFiles) {
  const std::filesystem::path journal = File().string() + ".journal";
  WriteText(File(), "[]");
  WriteText(journal, "scrivana-store-journal 1\n");
  // TUnreadableFiles makes reads of the named path fail with an I/O error. Naming a path the store
  // never reads lets the opening succeed, and OpenError then returns loaded.
  EXPECT_EQ(testing::OpenError(File(), std::make_shared<testing::TUnreadableFiles>(File())),
            "Cannot read the store file " + File().string() + ": Input/output error");
  EXPECT_EQ(testing::OpenError(File(), std::make_shared<testing::TUnreadableFiles>(journal)),
            "Cannot read the store journal " + journal.string() + ": Input/output error");
  EXPECT_EQ(testing::OpenError(File(), std::make_shared<testing::TUnreadableFiles>("other")),
            "loaded");
  std::filesystem::remove(File());
  // A directory in place of the file is a read failure too, with the system's reason in the
  // message.
  std::filesystem::create_directory(File());
  EXPECT_EQ(testing::OpenError(File()),
            "Cannot read the store file " + File().string() + ": Is a directory");
}

TEST_P(TObjectStoreTest, StartsEmptyWithoutAFileAndIgnoresALeftoverTemporaryFile) {
  WriteText(File().string() + ".tmp", "[{\"Device\":[{\"ID\":1,\"GU"); // a torn earlier write
  // The leftover .tmp is not taken as the store, so the opening finds no store file and starts
  // with empty tables.
  TObjectStore store(Tables(), File());
  EXPECT_TRUE(store.List("Device").empty());
  EXPECT_FALSE(std::filesystem::exists(File())) << "opening writes nothing";
}

// A second opener of the same file (another service on the same folder, a copy taken while the
// service runs) is refused while the first holds it, and may open it once the first is gone.
TEST_P(TObjectStoreTest, IsOpenInOneProcessAtATime) {
  {
    TObjectStore first(Tables(), File());
    first.Add("Device", {{"GUID", "{A}"}});
    // The first store still holds the lock, so this opener is refused with a message naming the
    // store file.
    EXPECT_EQ(testing::OpenError(File()),
              "the store " + File().string() +
                  " is open in another process (stop the service that uses it)");
    EXPECT_EQ(first.List("Device").size(), 1u) << "the refused opener changed nothing";
  }
  EXPECT_FALSE(std::filesystem::exists(File().string() + ".lock")) << "removed at close";
  // With the lock released at close, a new opener gets in and reads the record the first one
  // added.
  TObjectStore second(Tables(), File());
  EXPECT_EQ(second.List("Device").size(), 1u);
}

TEST_P(TObjectStoreTest, FindsTheLowestIdWithAValueWithOrWithoutAnIndex) {
  // Both paths run the same cases: "GUID" is indexed, "name" is not.
  for (const std::string member : {"GUID", "name"}) {
    SCOPED_TRACE(member);
    // Both files are removed so each pass starts from an empty store and gets the same IDs 1 to 7.
    std::filesystem::remove(File());
    std::filesystem::remove(File().string() + ".journal");
    // Held through a unique_ptr so it can be closed with reset before the reopening in the same
    // pass.
    auto store = std::make_unique<TObjectStore>(Tables(), File());
    store->Add("Device", {{member, "x"}});        // 1
    store->Add("Device", {{member, 1}});          // 2
    store->Add("Device", {{member, "x"}});        // 3
    store->Add("Device", {{"other", "y"}});       // 4
    store->Add("Device", {{member, nullptr}});    // 5
    store->Add("Device", {{member, "1"}});        // 6
    store->Add("Device", {{member, {{"a", 1}}}}); // 7

    struct TCase {
      nlohmann::json value;
      TStoreId expected; // 0: none
    };
    const auto check = [&](const TObjectStore& s, const std::vector<TCase>& cases) {
      for (const TCase& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const std::optional<TStoredRecord> found = s.FindFirst("Device", member, c.value);
        EXPECT_EQ(found ? found->Id : 0, c.expected);
        if (found) {
          EXPECT_EQ(found->Fields, *s.Get("Device", found->Id));
        }
      }
    };
    // Numbers match by value, so 1.0 finds record 2, but the string "1" finds only record 6. Null
    // finds 5, record 4 lacks the member and is never found, and 2 matches nothing.
    check(*store, {{"x", 1},
                   {1, 2},
                   {1.0, 2},
                   {"1", 6},
                   {nullptr, 5},
                   {"y", 0},
                   {nlohmann::json{{"a", 1}}, 7},
                   {2, 0}});

    store->Update("Device", 1, {{member, "z"}});
    store->Delete("Device", 2);
    // After record 1 changes to z and record 2 is deleted, x is first found at 3, so lookups
    // follow both changes.
    check(*store, {{"x", 3}, {"z", 1}, {1, 0}});

    store.reset();
    TObjectStore reopened(Tables(), File());
    // The reopened store gives the same answers from what it read back from disk.
    check(reopened, {{"x", 3}, {"z", 1}, {1, 0}, {"1", 6}});
  }
  TObjectStore store(Tables(), File());
  // A table with no records finds nothing.
  EXPECT_EQ(store.FindFirst("ContentSession", "SID", 1), std::nullopt);
}

TEST_P(TObjectStoreTest, HandsOutCopies) {
  TObjectStore store(Tables(), File());
  store.Add("Device", {{"GUID", "a"}});
  std::optional<TRecord> copy = store.Get("Device", 1);
  (*copy)["GUID"] = "changed";
  std::vector<TStoredRecord> listed = store.List("Device");
  listed[0].Fields["GUID"] = "changed";
  // Changing the returned copies leaves both the stored record and lookups by its value untouched.
  EXPECT_EQ(store.Get("Device", 1), (ordered_json{{"GUID", "a"}}));
  EXPECT_TRUE(store.FindFirst("Device", "GUID", "a").has_value());
}

// Every TEST_P runs twice, once with false and once with true.
INSTANTIATE_TEST_SUITE_P(, TObjectStoreTest, ::testing::Bool(), testing::KeepingName);

} // namespace
} // namespace scrivana::store
