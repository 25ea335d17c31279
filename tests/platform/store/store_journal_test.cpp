/*
 * Checks the store journal's writer and reader against entries framed here by hand: decimal
 * payload length, a space, the payload's CRC-32 as eight lowercase hex digits, a newline, the
 * payload, then a newline. Each test gets a fresh temporary folder, and the fixture's reader knows
 * only the Device and ContentSession tables. ReadAll drains Next into text lines so whole journals
 * compare as one vector. The tests cover a write-then-read round trip, tails that are cut short or
 * damaged, malformed headers and entries with their exact messages, a failing file read, and
 * abandoning a new journal before it replaces the old one.
 */
#include "platform/store/store_files.h"
#include "platform/store/store_journal.h"
#include "platform/store/store_test_folder.h"

#include <boost/crc.hpp>
#include <cstdio>
#include <gtest/gtest.h>

namespace scrivana::store {
namespace {

using nlohmann::ordered_json;
using testing::ReadText;
using testing::TUnreadableFiles;
using testing::WriteText;

// An entry as the journal frames it, built here from its definition rather than by the code
// under test.
std::string Entry(const std::string& payload) {
  boost::crc_32_type crc;
  crc.process_bytes(payload.data(), payload.size());
  char head[32];
  // The buffer fits the largest head: at most 20 digits of size_t, a space, 8 hex digits, a
  // newline and the terminating nul make 31 bytes.
  std::snprintf(head, sizeof head, "%zu %08x\n", payload.size(), crc.checksum());
  return head + payload + "\n";
}

// A version 1 header carries nothing after the number, while the version 2 headers used below add
// a JSON object of next IDs per table.
const std::string KHeader = "scrivana-store-journal 1\n";

class TStoreJournalTest : public ::testing::Test {
protected:
  std::filesystem::path Path() const { return FFolder.Path() / "scrivana.json.journal"; }

  TJournalReader Reader() {
    // Any table name other than these two is refused as an unknown table.
    return TJournalReader(*PosixStoreFiles(), Path(), {"Device", "ContentSession"});
  }

  // Every change the reader gives, as text: "put Device 3 {...}" or "delete Device 3".
  std::vector<std::string> ReadAll(TJournalReader reader) {
    std::vector<std::string> changes;
    // Next returns an empty optional at the end of the file and also at an unfinished tail, so the
    // loop stops at whichever comes first.
    while (std::optional<TJournalChange> change = reader.Next())
      changes.push_back((change->Put ? "put " : "delete ") + change->Table + " " +
                        std::to_string(change->Id) +
                        (change->Put ? " " + change->Fields.dump() : ""));
    return changes;
  }

  testing::TTempFolder FFolder;
};

TEST_F(TStoreJournalTest, ReadsBackWhatWasWrittenInOrder) {
  {
    // Start writes the journal under Path() plus ".tmp", and only Install moves it to Path(), as
    // the next two lines check.
    TJournalWriter writer(PosixStoreFiles(), Path());
    // The header written below lists these tables by name order, ContentSession before Device,
    // whatever order is given here.
    writer.Start({{"Device", 2}, {"ContentSession", 8}});
    EXPECT_FALSE(std::filesystem::exists(Path())) << "a new journal waits under its temporary name";
    writer.Install();
    std::string entries;
    AppendPutEntry(entries, "Device", R"({"ID":1,"GUID":"{A}","name":"Tablet \"1\""})");
    AppendPutEntry(entries, "ContentSession", R"({"ID":7})");
    // Several entries can go in one Append; the buffer is cleared before reuse so the puts are not
    // written twice.
    writer.Append(entries);
    entries.clear();
    AppendDeleteEntry(entries, "Device", 1);
    writer.Append(entries);
    // Bytes counts the installed file's whole size, header included.
    EXPECT_EQ(writer.Bytes(), std::filesystem::file_size(Path()));
  }
  EXPECT_EQ(ReadText(Path()),
            "scrivana-store-journal 2 {\"ContentSession\":8,\"Device\":2}\n" +
                Entry(R"({"put":"Device","record":{"ID":1,"GUID":"{A}","name":"Tablet \"1\""}})") +
                Entry(R"({"put":"ContentSession","record":{"ID":7}})") +
                Entry(R"({"delete":"Device","ID":1})"));
  // The reader drops "ID" from a put's fields, so the ContentSession record holding only an ID
  // reads back as {}.
  EXPECT_EQ(ReadAll(Reader()),
            (std::vector<std::string>{R"(put Device 1 {"GUID":"{A}","name":"Tablet \"1\""})",
                                      "put ContentSession 7 {}", "delete Device 1"}));
  EXPECT_FALSE(std::filesystem::exists(Path().string() + ".tmp"));
}

TEST_F(TStoreJournalTest, StopsAtAnEntryCutShortAtAnyByte) {
  const std::string first = Entry(R"({"put":"Device","record":{"ID":1,"GUID":"a"}})");
  const std::string last = Entry(R"({"delete":"Device","ID":1})");
  // For each cut, from 0 (the last entry wholly missing) up to one byte short, the bytes after the
  // first entry are the unfinished tail.
  for (std::size_t cut = 0; cut < last.size(); ++cut) {
    SCOPED_TRACE("the last entry cut after " + std::to_string(cut) + " bytes");
    WriteText(Path(), KHeader + first + last.substr(0, cut));
    TJournalReader reader = Reader();
    EXPECT_TRUE(reader.Next().has_value());
    EXPECT_FALSE(reader.Next().has_value());
    // UnfinishedBytes reports exactly the torn bytes, for example 5 when cut is 5.
    EXPECT_EQ(reader.UnfinishedBytes(), cut);
  }
  // A changed byte anywhere in an entry makes it the unfinished tail too.
  for (std::size_t at = 0; at + 1 < last.size(); ++at) {
    SCOPED_TRACE("byte " + std::to_string(at) + " of the last entry changed");
    std::string changed = last;
    // Swapping to '7', or '7' to '8', changes every byte from its original. The closing newline is
    // left out of the loop.
    changed[at] = changed[at] == '7' ? '8' : '7';
    WriteText(Path(), KHeader + first + changed);
    // A changed length, checksum or payload byte is read as an unfinished tail rather than raising
    // the malformed error, so only the first change comes back.
    EXPECT_EQ(ReadAll(Reader()).size(), 1u);
  }
  WriteText(Path(), KHeader + first + last);
  // Reading both entries here shows the failures above come from the changed bytes alone.
  EXPECT_EQ(ReadAll(Reader()).size(), 2u) << "the intact twin";
}

TEST_F(TStoreJournalTest, RefusesAJournalItCannotReadWithAOneLineReason) {
  // Every refusal message is this prefix plus a one-line reason.
  const std::string malformed = "The store journal " + Path().string() + " is malformed: ";
  struct TCase {
    std::string journal;
    std::string error;
  };
  // A header needs its newline, version 1 or 2, and for version 2 an object of positive integer
  // IDs on known tables. An entry needs a JSON object whose put or delete names a known table and
  // has a positive integer ID.
  const TCase cases[] = {
      {"[{\"Device\":[]}]",
       malformed + "it does not start with a \"scrivana-store-journal\" header"},
      {"scrivana-store-journal 1",
       malformed + "it does not start with a \"scrivana-store-journal\" header"},
      {"scrivana-store-journal 3 {}\n", malformed + "its header is not of version 1 or 2"},
      {"scrivana-store-journal 2\n", malformed + "its header is not of version 1 or 2"},
      {"scrivana-store-journal 2 [3]\n",
       malformed + "its header does not hold the next ID of each table"},
      {"scrivana-store-journal 2 {\"Device\":0}\n",
       malformed + "its header does not hold the next ID of each table"},
      {"scrivana-store-journal 2 {\"Device\":\"3\"}\n",
       malformed + "its header does not hold the next ID of each table"},
      {"scrivana-store-journal 2 {\"Device\":3\n",
       malformed + "its header does not hold the next ID of each table"},
      {"scrivana-store-journal 2 {\"Devices\":3}\n", malformed + "unknown table \"Devices\""},
      {KHeader + Entry("[1]"), malformed + "an entry is not a JSON object"},
      {KHeader + Entry("{\"put\""), malformed + "an entry is not a JSON object"},
      {KHeader + Entry("{\"put\":\"Devices\",\"record\":{\"ID\":1}}"),
       malformed + "unknown table \"Devices\""},
      {KHeader + Entry("{\"put\":\"Device\",\"record\":[]}"),
       malformed + "a put entry holds no record"},
      {KHeader + Entry("{\"put\":\"Device\",\"record\":{\"GUID\":\"x\"}}"),
       malformed + "a put entry's record has no positive integer \"ID\""},
      {KHeader + Entry("{\"put\":\"Device\",\"record\":{\"ID\":0}}"),
       malformed + "a put entry's record has no positive integer \"ID\""},
      {KHeader + Entry("{\"delete\":\"Device\"}"),
       malformed + "a delete entry has no positive integer \"ID\""},
      {KHeader + Entry("{\"delete\":\"Device\",\"ID\":-3}"),
       malformed + "a delete entry has no positive integer \"ID\""},
      {KHeader + Entry("{\"get\":\"Device\"}"), malformed + "an entry names no table"},
      {KHeader + Entry("{\"put\":1}"), malformed + "an entry names no table"},
  };
  // A fresh reader reads each case, and both its construction and its Next calls are inside the
  // try, so an error from either counts.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.journal);
    WriteText(Path(), c.journal);
    try {
      ReadAll(Reader());
      ADD_FAILURE() << "read without an error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  // The accepted twins: a put of a known table with an ID, after either header; a header without
  // every table; no journal, or an empty one.
  for (const std::string& header :
       {KHeader, std::string("scrivana-store-journal 2 {\"Device\":3,\"ContentSession\":1}\n")}) {
    // The put's ID 8 is above the header's next Device ID 3 and is still accepted, so entries are
    // not checked against the header.
    WriteText(Path(), header + Entry("{\"put\":\"Device\",\"record\":{\"ID\":8,\"GUID\":\"h\"}}"));
    EXPECT_EQ(ReadAll(Reader()), std::vector<std::string>{"put Device 8 {\"GUID\":\"h\"}"});
  }
  WriteText(Path(), "scrivana-store-journal 2 {\"Device\":3}\n");
  // A version 2 header that names only Device is accepted, and NextIds gives back exactly what it
  // holds.
  EXPECT_EQ(Reader().NextIds(), (TNextIds{{"Device", 3}}));
  WriteText(Path(), "");
  // An empty journal and, after the remove, a missing one both read as no changes.
  EXPECT_TRUE(ReadAll(Reader()).empty());
  std::filesystem::remove(Path());
  EXPECT_TRUE(ReadAll(Reader()).empty());
}

TEST_F(TStoreJournalTest, AFailedReadIsReportedWithThePathAndTheReason) {
  WriteText(Path(), KHeader);
  // These file steps throw an EIO system_error when this path is read. The reader reports it with
  // its own prefix and the error's message.
  TUnreadableFiles files(Path());
  try {
    // The constructor already reads the file, so the error comes before any Next call.
    TJournalReader reader(files, Path(), {"Device"});
    ADD_FAILURE() << "read without an error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot read the store journal " + Path().string() + ": Input/output error");
  }
}

TEST_F(TStoreJournalTest, AbandoningANewJournalLeavesTheOldOneAsItWas) {
  WriteText(Path(), KHeader + Entry(R"({"delete":"Device","ID":4})"));
  const std::string old = ReadText(Path());
  TJournalWriter writer(PosixStoreFiles(), Path());
  // An empty next-ID map is enough to create the temporary file.
  writer.Start({});
  ASSERT_TRUE(std::filesystem::exists(Path().string() + ".tmp"));
  // Abandon removes the temporary file and closes the writer. The existing journal stays byte for
  // byte as it was.
  writer.Abandon();
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(Path().string() + ".tmp"));
  EXPECT_EQ(ReadText(Path()), old);
}

} // namespace
} // namespace scrivana::store
