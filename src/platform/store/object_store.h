#pragma once

#include "platform/store/keyed_mutex.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::store {

using TStoreId = std::int64_t;          // from 1, never reused; 0 means "no record"
using TRecord = nlohmann::ordered_json; // the record's members, "ID" excluded

struct TStoredRecord {
  TStoreId Id = 0;
  TRecord Fields;
};

// The narrow interface every user of the store sees, so that a server-backed store can stand
// behind it later. Table names are exact ("Device"); every call is safe from any thread; reads
// hand out copies and writes replace a whole record. A write is durable when it returns.
class IObjectStore {
public:
  virtual ~IObjectStore() = default;
  // Throws std::out_of_range for an unknown table.
  virtual TStoreId Add(std::string_view table, TRecord fields) = 0;
  virtual std::optional<TRecord> Get(std::string_view table, TStoreId id) const = 0;
  // False when there is no record with that ID (nothing is written).
  virtual bool Update(std::string_view table, TStoreId id, TRecord fields) = 0;
  virtual bool Delete(std::string_view table, TStoreId id) = 0;
  // One record of a batch: added when Id is 0, else the record with that ID replaced.
  struct TPut {
    std::string Table;
    TStoreId Id = 0;
    TRecord Fields;
  };
  // Writes a batch with one durable write: every put, or none when an update names no record
  // (nothing then). Answers the records' IDs in the batch's order. A crash while the write is
  // under way may keep a leading part of the batch; nothing of it was acknowledged.
  virtual std::optional<std::vector<TStoreId>> Put(std::vector<TPut> puts) = 0;
  // The record with the lowest ID whose member equals the value, if any.
  virtual std::optional<TStoredRecord> FindFirst(std::string_view table, std::string_view member,
                                                 const nlohmann::json& value) const = 0;
  virtual std::vector<TStoredRecord> List(std::string_view table) const = 0;
  // Grows with every add, update or delete (by one in the file store); feeds the
  // "Server-InternalState" header. Never throws: a store that cannot read it answers the last
  // value it saw.
  virtual std::uint64_t ChangeCount() const = 0;
  // The locks of one table's records, keyed by store ID, that every read-change-write of a record
  // holds from its read to its write. One table per store table, shared by every user of the
  // store (record REST updates, services, session managers), so that they exclude each other.
  // Lives as long as the store. Throws std::out_of_range for an unknown table.
  virtual IRecordLocks& RecordLocks(std::string_view table) const = 0;
  // Makes durable what is not yet (after a failed write), for stop; throws when it cannot. A
  // store whose every acknowledged write is already durable elsewhere does nothing.
  virtual void Flush() {}
};

struct TTableDef {
  std::string Name;                        // "Device": the member name in the file
  std::vector<std::string> IndexedMembers; // members FindFirst looks up without a scan
  // The file store keeps only where each record's text stands in its files (and the record's
  // index keys) and reads the text back on every read: for tables that only grow and are seldom
  // read (audit events). Other stores ignore it.
  bool KeptOnDisk = false;
};

class IStoreFiles;

// The in-memory store persisted to one JSON file: an array with one object per table, in
// definition order, whose single member is named after the table and holds the table's records,
// each an object with "ID" first and then its members:
//   [{"Device":[{"ID":1,"GUID":"..."}]},{"ContentSession":[]}]
//
// A change is durable when its call returns: it is appended to a journal beside the file
// ("scrivana.json.journal": a header line, then one entry per change, each framed by its length
// and CRC-32 and holding the whole record put or the ID deleted) and the journal is synced, so a
// change costs one small append whatever the number of records. Opening loads the file, then
// replays the journal up to its first incomplete entry (an append a crash cut short, never
// acknowledged). The whole file is written atomically (a temporary file beside it, synced,
// renamed over it, the folder synced) at the first change after opening, after a failed write,
// when the journal has grown past both 8 MiB and the file, and by Flush(); each such write starts
// an empty journal. So at rest after Flush() the file alone holds every record.
//
// Inside a commit scope (commit_scope.h) a change applies in memory and queues its journal entry
// at once, and the sync waits for the scope's Commit; so does a read's wait for the changes it
// saw. The scope's Commit throws what the write would have thrown.
//
// When a write fails the call throws, the change stays in memory (nothing is rolled back) and the
// next write or Flush() persists it with the whole file. Changes that arrive while a write is
// running share the next write.
//
// Each record is held only as its compact JSON text (a parsed record takes several times the
// memory of its text), parsed again by every read; opening reads the file in one pass without a
// parsed copy of it. A whole-file write streams the stored texts to the file.
//
// A table defined KeptOnDisk holds its records' texts in memory only until they are durable:
// then each record is held as the place of its text in the store file or the journal, read back
// (one positioned read) by Get, FindFirst and List. The files keep the same shape. A whole-file
// write copies those texts from the old files into the new one and points the records at their
// new places; the old files stay open, under whatever name, for as long as a record points into
// them. A record that cannot be read back makes the read (or the whole-file write) throw
// std::system_error.
//
// IDs count from 1 per table and are never given twice, also after a reopen or a fold: the header
// of each new journal keeps the next ID of each table, written and synced with the file it starts
// beside, so the file keeps its documented shape. Only the ID of an add whose write failed, with
// a crash before the next write, may be given again: that add was never acknowledged.
//
// One process at a time: opening takes the store's TStoreFileLock (store_file_lock.h), held until
// the store is destroyed, and a store that another process holds open is refused.
//
// FindFirst on an IndexedMembers member uses a hash index; on any other member it parses every
// record of the table. Values are compared as JSON (1 equals 1.0, "1" does not equal 1).
class TObjectStore final : public IObjectStore {
public:
  // Loads the file and replays the journal when they exist. Throws std::runtime_error with a
  // one-line reason when either cannot be read or does not hold the shape above (an unknown table,
  // a record without a positive integer "ID", an ID given twice, a journal without its header or
  // with an intact entry that is not a put or delete of a known table; see store_journal.h), or
  // when another process holds the store open. `files` replaces the real file steps (tests; no
  // lock is taken then).
  TObjectStore(std::vector<TTableDef> tables, std::filesystem::path file,
               std::shared_ptr<IStoreFiles> files = nullptr);
  // Flushes; a failure is reported on stderr, since a destructor cannot throw it.
  ~TObjectStore() override;
  TObjectStore(const TObjectStore&) = delete;
  TObjectStore& operator=(const TObjectStore&) = delete;

  // Add and Update throw std::invalid_argument for fields that are not a JSON object (null counts
  // as an empty one) or hold text that is not UTF-8; nothing is changed then. An "ID" member in
  // the fields is ignored: the store gives the ID.
  TStoreId Add(std::string_view table, TRecord fields) override;
  std::optional<TRecord> Get(std::string_view table, TStoreId id) const override;
  bool Update(std::string_view table, TStoreId id, TRecord fields) override;
  bool Delete(std::string_view table, TStoreId id) override;
  // Add and Update's rules for each put; one journal append and one sync for the batch.
  std::optional<std::vector<TStoreId>> Put(std::vector<TPut> puts) override;
  std::optional<TStoredRecord> FindFirst(std::string_view table, std::string_view member,
                                         const nlohmann::json& value) const override;
  std::vector<TStoredRecord> List(std::string_view table) const override;
  IRecordLocks& RecordLocks(std::string_view table) const override;
  std::uint64_t ChangeCount() const override;

  // Writes the whole file when it does not hold every change yet (changes in the journal, or not
  // durable after a failed write), and empties the journal; for stop. Opening and closing a store
  // without changing it writes nothing.
  void Flush() override;

  const std::filesystem::path& File() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace scrivana::store
