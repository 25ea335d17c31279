#include "platform/store/object_store.h"

#include "platform/store/commit_scope.h"
#include "platform/store/store_file_lock.h"
#include "platform/store/store_file_reader.h"
#include "platform/store/store_files.h"
#include "platform/store/store_journal.h"
#include "platform/store/store_record.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

namespace scrivana::store {

namespace {

constexpr std::string_view KTempSuffix = ".tmp";
constexpr std::string_view KJournalSuffix = ".journal";
// The journal is folded into the store file once it outgrows both this and the file.
constexpr std::uint64_t KMinJournalLimit = 8u << 20;
// The store file is written in pieces of about this size, not built whole in memory first.
constexpr std::size_t KWriteChunk = 1u << 20;

// A record's members as compact JSON text without "ID". Shared and never changed, so that a
// whole-file write can hold on to the texts it writes without holding the store's lock.
using TText = std::shared_ptr<const std::string>;

// A file that records of tables kept on disk are read back from. Open for as long as a record
// points into it, so that it still reads after a newer file has taken its name.
class TReadableFile {
public:
  TReadableFile(std::shared_ptr<IStoreFiles> files, const std::filesystem::path& path)
      : FFiles(std::move(files)), FFile(FFiles->OpenRead(path)) {}
  ~TReadableFile() { FFiles->CloseRead(FFile); }
  TReadableFile(const TReadableFile&) = delete;
  TReadableFile& operator=(const TReadableFile&) = delete;

  std::string ReadAt(std::uint64_t offset, std::size_t length) const {
    return FFiles->ReadAt(FFile, offset, length);
  }

private:
  std::shared_ptr<IStoreFiles> FFiles;
  int FFile;
};

using TFileRef = std::shared_ptr<const TReadableFile>;

// Where a record's text, {"ID":<id>, then its members, stands in a file.
struct TPlace {
  TFileRef File;
  std::uint64_t Offset = 0;
  std::size_t Length = 0;
};

struct TEntry {
  TText Fields; // null once the record is held by its place
  TPlace Place;
  TIndexKeys Keys;
  std::uint64_t Change = 0; // the change that put it; 0 for what the files held when opened

  static TEntry InMemory(std::string fieldsText, TIndexKeys keys, std::uint64_t change) {
    // Serialising grows a text by doubling; it is kept for as long as the record is.
    fieldsText.shrink_to_fit();
    return TEntry{
        std::make_shared<const std::string>(std::move(fieldsText)), {}, std::move(keys), change};
  }
};

// A record of a table kept on disk whose text has just been written at Offset of a file (from
// the start of the appended bytes, for a journal append).
struct TNewPlace {
  std::size_t Table = 0;
  TStoreId Id = 0;
  std::uint64_t Change = 0;
  std::uint64_t Offset = 0;
  std::size_t Length = 0;
};

// What a read takes from a record under the lock and parses without it.
struct TSource {
  TStoreId Id = 0;
  TText Fields;
  TPlace Place;

  explicit TSource(TStoreId id, const TEntry& entry)
      : Id(id), Fields(entry.Fields), Place(entry.Fields ? TPlace() : entry.Place) {}

  TRecord Read() const {
    if (Fields)
      return TRecord::parse(*Fields);
    const std::string text = Place.File->ReadAt(Place.Offset, Place.Length);
    TRecord fields = TRecord::parse(text, nullptr, false);
    if (!fields.is_object())
      throw std::system_error(EIO, std::generic_category(),
                              "Cannot read a record of the store file");
    fields.erase("ID");
    return fields;
  }
};

// Appends the record as the file and the journal hold it: {"ID":<id>, then its members.
void AppendRecordJson(std::string& out, TStoreId id, std::string_view fieldsText) {
  out += "{\"ID\":";
  out += std::to_string(id);
  if (fieldsText.size() > 2) {
    out += ',';
    out.append(fieldsText.substr(1));
  } else {
    out += '}';
  }
}

struct TTable {
  std::string Name;
  std::vector<std::string> IndexedMembers;
  bool KeptOnDisk = false;
  std::size_t Index = 0; // its position in the definitions
  std::map<TStoreId, TEntry> Records;
  TStoreId NextId = 1;
  std::unique_ptr<TKeyedMutex> Locks = std::make_unique<TKeyedMutex>();
  // One index per indexed member: key of the value -> IDs holding it.
  std::vector<std::unordered_map<std::string, std::set<TStoreId>>> Indexes;

  void IndexRemove(TStoreId id, const TIndexKeys& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!keys[i])
        continue;
      const auto ids = Indexes[i].find(*keys[i]);
      if (ids == Indexes[i].end())
        continue;
      ids->second.erase(id);
      if (ids->second.empty())
        Indexes[i].erase(ids);
    }
  }

  // Adds or replaces the record.
  void Put(TStoreId id, TEntry entry) {
    const auto [found, added] = Records.try_emplace(id);
    if (!added)
      IndexRemove(id, found->second.Keys);
    for (std::size_t i = 0; i < entry.Keys.size(); ++i)
      if (entry.Keys[i])
        Indexes[i][*entry.Keys[i]].insert(id);
    found->second = std::move(entry);
  }

  // Lets go of the record's text for its place, unless a later change replaced or removed it.
  void MoveToPlace(TStoreId id, std::uint64_t change, TPlace place) {
    const auto found = Records.find(id);
    if (found == Records.end() || found->second.Change != change)
      return;
    found->second.Place = std::move(place);
    found->second.Fields.reset();
  }

  void Remove(std::map<TStoreId, TEntry>::iterator found) {
    IndexRemove(found->first, found->second.Keys);
    Records.erase(found);
  }
};

} // namespace

struct TObjectStore::TImpl {
  std::unique_ptr<TStoreFileLock> Lock; // first, so that it goes last
  std::filesystem::path File;
  std::filesystem::path TempFile;
  std::filesystem::path JournalFile;
  std::filesystem::path Folder;
  std::shared_ptr<IStoreFiles> Files;
  std::unique_ptr<TJournalWriter> Journal;

  mutable std::shared_mutex TablesMutex;
  // Fixed after opening but for the records, indexes and next IDs, which change under
  // TablesMutex held exclusively.
  std::vector<TTable> Tables;
  // Grows under TablesMutex held exclusively; a write covers every change up to the value it saw.
  std::atomic<std::uint64_t> ChangeSeq{0};

  std::mutex CommitMutex;
  std::condition_variable CommitDone;
  bool Writing = false;
  std::uint64_t DurableSeq = 0;
  std::uint64_t FailedSeq = 0; // the newest change a failed write covered
  std::exception_ptr FailedError;
  std::uint64_t SnapshotSeq = 0; // the newest change the store file itself holds

  // The journal entries of changes not written yet, in change order.
  std::mutex PendingMutex;
  std::string Pending;
  std::uint64_t PendingSeq = 0;         // the newest change in Pending
  std::vector<TNewPlace> PendingPlaces; // the puts in Pending of tables kept on disk

  // Whether any table is kept on disk: only then are the files opened for reading back.
  bool AnyKeptOnDisk = false;

  // The writer's state: only the one caller that set Writing touches it.
  std::string Chunk; // reused so a write does not reallocate it
  std::string Batch;
  std::vector<TNewPlace> BatchPlaces;
  std::uint64_t FileBytes = 0;
  TFileRef JournalRead; // the open journal, for reading back what was appended to it

  TTable& FindTable(std::string_view name) {
    for (TTable& table : Tables)
      if (table.Name == name)
        return table;
    throw std::out_of_range("Unknown store table " + std::string(name));
  }

  const TTable& FindTable(std::string_view name) const {
    return const_cast<TImpl*>(this)->FindTable(name);
  }

  void Load(const std::vector<TTableDef>& definitions);
  void ReplayJournal();
  void Apply(TJournalChange& change, TFileRef& journal);
  // Adds the change's journal entry to the pending bytes; TablesMutex is held exclusively.
  std::uint64_t NoteChange(std::string_view entry);
  // Notes the put of a record and applies it; TablesMutex is held exclusively.
  std::uint64_t NotePut(TTable& table, TStoreId id, std::string fieldsText, TIndexKeys keys);
  // Points the records just written at their places in `file`, `base` bytes from its start.
  void MoveToPlaces(std::vector<TNewPlace>& places, const TFileRef& file, std::uint64_t base);
  // Both set `covered` to the newest change they write before they can fail.
  void WriteSnapshot(std::uint64_t& covered);
  void AppendPending(std::uint64_t& covered);
  // Returns once every change up to `seq` is durable (or, with `fold`, in the store file itself).
  void Commit(std::uint64_t seq, bool fold);
  // Commit(seq, false), or at the end of the thread's commit scope when one is open.
  void CommitWrite(std::uint64_t seq);
  // Inside a commit scope: the scope's end also waits for the changes a read may have seen.
  void NoteRead();
};

void TObjectStore::TImpl::Load(const std::vector<TTableDef>& definitions) {
  TFileRef file;
  ReadStoreFile(*Files, File, definitions, [&](TFileRecord&& record) {
    TTable& table = Tables[record.Table];
    if (table.Records.count(record.Id) != 0)
      return false;
    table.NextId = std::max(table.NextId, record.Id + 1);
    // A record laid out otherwise stays in memory until a whole-file write puts it in shape.
    if (table.KeptOnDisk && record.Compact) {
      if (!file)
        file = std::make_shared<const TReadableFile>(Files, File);
      table.Put(record.Id,
                TEntry{nullptr, {file, record.Offset, record.Length}, std::move(record.Keys)});
    } else {
      table.Put(record.Id,
                TEntry::InMemory(std::move(record.FieldsText), std::move(record.Keys), 0));
    }
    return true;
  });
}

void TObjectStore::TImpl::ReplayJournal() {
  std::vector<std::string> names;
  for (const TTable& table : Tables)
    names.push_back(table.Name);
  TJournalReader journal(*Files, JournalFile, std::move(names));
  for (const auto& [name, next] : journal.NextIds()) {
    TTable& table = FindTable(name);
    table.NextId = std::max(table.NextId, next);
  }
  TFileRef journalFile;
  while (std::optional<TJournalChange> change = journal.Next())
    Apply(*change, journalFile);
  if (journal.UnfinishedBytes() != 0)
    // A crash cut the last append short: that change was never acknowledged.
    std::fprintf(
        stderr, "The store journal %s ends in %zu bytes of an unfinished write; they are ignored\n",
        JournalFile.c_str(), journal.UnfinishedBytes());
}

void TObjectStore::TImpl::Apply(TJournalChange& change, TFileRef& journal) {
  TTable& table = FindTable(change.Table);
  table.NextId = std::max(table.NextId, change.Id + 1);
  if (!change.Put) {
    const auto found = table.Records.find(change.Id);
    if (found != table.Records.end())
      table.Remove(found);
    return;
  }
  TIndexKeys keys = IndexKeys(change.Fields, table.IndexedMembers);
  if (table.KeptOnDisk && change.RecordLength != 0) {
    if (!journal)
      journal = std::make_shared<const TReadableFile>(Files, JournalFile);
    table.Put(
        change.Id,
        TEntry{nullptr, {journal, change.RecordOffset, change.RecordLength}, std::move(keys)});
    return;
  }
  table.Put(change.Id, TEntry::InMemory(FieldsText(change.Fields), std::move(keys), 0));
}

std::uint64_t TObjectStore::TImpl::NoteChange(std::string_view entry) {
  std::lock_guard lock(PendingMutex);
  Pending.append(entry);
  PendingSeq = ++ChangeSeq;
  return PendingSeq;
}

std::uint64_t TObjectStore::TImpl::NotePut(TTable& table, TStoreId id, std::string fieldsText,
                                           TIndexKeys keys) {
  std::string record;
  AppendRecordJson(record, id, fieldsText);
  std::string entry;
  AppendPutEntry(entry, table.Name, record);
  std::uint64_t seq;
  {
    std::lock_guard lock(PendingMutex);
    // The record ends its entry but for the payload's closing brace and the line feed.
    const std::size_t recordOffset = Pending.size() + entry.size() - 2 - record.size();
    Pending.append(entry);
    seq = PendingSeq = ++ChangeSeq;
    if (table.KeptOnDisk)
      PendingPlaces.push_back({table.Index, id, seq, recordOffset, record.size()});
  }
  table.Put(id, TEntry::InMemory(std::move(fieldsText), std::move(keys), seq));
  return seq;
}

void TObjectStore::TImpl::MoveToPlaces(std::vector<TNewPlace>& places, const TFileRef& file,
                                       std::uint64_t base) {
  if (places.empty())
    return;
  std::unique_lock lock(TablesMutex);
  for (const TNewPlace& place : places)
    Tables[place.Table].MoveToPlace(place.Id, place.Change,
                                    TPlace{file, base + place.Offset, place.Length});
  places.clear();
}

// Writes the whole store file atomically and starts an empty journal beside it. The file is
// renamed into place before the journal is replaced: a crash between the two renames leaves the
// new file with the old journal, whose replay only repeats changes the file already holds (each
// entry replaces or deletes a whole record), so nothing acknowledged is lost either way; its header
// and entries still name every ID given by an acknowledged add.
void TObjectStore::TImpl::WriteSnapshot(std::uint64_t& covered) {
  Journal->Close();
  // The texts (or their places) as they stand now, taken under the lock and written without it.
  struct TWritten {
    TSource Source;
    std::uint64_t Change;
  };
  std::vector<std::vector<TWritten>> records(Tables.size());
  TNextIds nextIds;
  {
    std::shared_lock lock(TablesMutex);
    for (std::size_t i = 0; i < Tables.size(); ++i) {
      records[i].reserve(Tables[i].Records.size());
      for (const auto& [id, entry] : Tables[i].Records)
        records[i].push_back({TSource(id, entry), entry.Change});
      nextIds[Tables[i].Name] = Tables[i].NextId;
    }
    // Changes are noted under TablesMutex held exclusively, so nothing pending is older than
    // these texts, and the file about to be written makes every pending entry needless.
    std::lock_guard pendingLock(PendingMutex);
    Pending.clear();
    PendingPlaces.clear();
    covered = ChangeSeq.load();
  }
  std::vector<TNewPlace> places;

  const int file = Files->Create(TempFile);
  std::uint64_t bytes = 0;
  try {
    Chunk.clear();
    Chunk.reserve(KWriteChunk + KWriteChunk / 4);
    const auto flushFull = [&](bool last) {
      if (Chunk.size() < KWriteChunk && !last)
        return;
      Files->Write(file, Chunk);
      bytes += Chunk.size();
      Chunk.clear();
    };
    Chunk += '[';
    for (std::size_t i = 0; i < Tables.size(); ++i) {
      if (i != 0)
        Chunk += ',';
      Chunk += "\n{";
      Chunk += nlohmann::json(Tables[i].Name).dump();
      Chunk += ":[";
      bool first = true;
      for (const TWritten& record : records[i]) {
        Chunk += first ? "\n" : ",\n";
        const std::uint64_t offset = bytes + Chunk.size();
        const TSource& source = record.Source;
        if (source.Fields)
          AppendRecordJson(Chunk, source.Id, *source.Fields);
        else
          Chunk += source.Place.File->ReadAt(source.Place.Offset, source.Place.Length);
        if (Tables[i].KeptOnDisk)
          places.push_back({i, source.Id, record.Change, offset,
                            static_cast<std::size_t>(bytes + Chunk.size() - offset)});
        first = false;
        flushFull(false);
      }
      Chunk += "]}";
    }
    Chunk += "\n]\n";
    flushFull(true);
    Files->Sync(file);
  } catch (...) {
    try {
      Files->Close(file);
    } catch (...) {
      // The write error is the one worth reporting.
    }
    Files->Remove(TempFile);
    throw;
  }
  // A chunk of a huge record would stay allocated until the next write.
  if (Chunk.capacity() > 2 * KWriteChunk)
    std::string().swap(Chunk);
  TFileRef newFile;
  try {
    Files->Close(file);
    if (AnyKeptOnDisk)
      newFile = std::make_shared<const TReadableFile>(Files, TempFile);
  } catch (...) {
    Files->Remove(TempFile);
    throw;
  }
  TFileRef newJournal;
  try {
    Journal->Start(nextIds);
    if (AnyKeptOnDisk)
      newJournal = std::make_shared<const TReadableFile>(Files, Journal->StartedPath());
    Files->Rename(TempFile, File);
    Journal->Install();
    Files->SyncFolder(Folder);
  } catch (...) {
    Journal->Abandon();
    Files->Remove(TempFile);
    throw;
  }
  FileBytes = bytes;
  JournalRead = std::move(newJournal);
  MoveToPlaces(places, newFile, 0);
}

void TObjectStore::TImpl::AppendPending(std::uint64_t& covered) {
  BatchPlaces.clear();
  {
    std::lock_guard lock(PendingMutex);
    Batch.swap(Pending);
    Pending.clear();
    BatchPlaces.swap(PendingPlaces);
    covered = PendingSeq;
  }
  const std::uint64_t start = Journal->Bytes();
  Journal->Append(Batch);
  MoveToPlaces(BatchPlaces, JournalRead, start);
}

void TObjectStore::TImpl::Commit(std::uint64_t seq, bool fold) {
  std::unique_lock lock(CommitMutex);
  for (;;) {
    if (fold ? SnapshotSeq >= seq : DurableSeq >= seq)
      return;
    if (!fold && FailedSeq >= seq)
      std::rethrow_exception(FailedError);
    if (Writing) {
      CommitDone.wait(lock);
      continue;
    }
    // This caller writes for everyone whose change is in memory by now. Without an open journal
    // (at the first change, after a failed write) or once the journal has grown past the file,
    // the whole file is written; otherwise the pending entries are appended to the journal.
    Writing = true;
    lock.unlock();
    const bool snapshot =
        fold || !Journal->IsOpen() || Journal->Bytes() > std::max(KMinJournalLimit, FileBytes);
    std::uint64_t covered = 0;
    std::exception_ptr error;
    try {
      if (snapshot)
        WriteSnapshot(covered);
      else
        AppendPending(covered);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    Writing = false;
    CommitDone.notify_all();
    if (error) {
      FailedSeq = std::max(FailedSeq, covered != 0 ? covered : seq);
      FailedError = error;
      if (fold)
        std::rethrow_exception(error);
    } else {
      DurableSeq = std::max(DurableSeq, covered);
      if (snapshot)
        SnapshotSeq = std::max(SnapshotSeq, covered);
    }
  }
}

void TObjectStore::TImpl::CommitWrite(std::uint64_t seq) {
  if (!TCommitScope::Defer(this, seq, true, [this](std::uint64_t upTo) { Commit(upTo, false); }))
    Commit(seq, false);
}

void TObjectStore::TImpl::NoteRead() {
  if (const std::uint64_t seq = ChangeSeq.load(); seq != 0)
    TCommitScope::Defer(this, seq, false, [this](std::uint64_t upTo) { Commit(upTo, false); });
}

TObjectStore::TObjectStore(std::vector<TTableDef> tables, std::filesystem::path file,
                           std::shared_ptr<IStoreFiles> files)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->File = std::move(file);
  FImpl->TempFile = FImpl->File;
  FImpl->TempFile += KTempSuffix;
  FImpl->JournalFile = FImpl->File;
  FImpl->JournalFile += KJournalSuffix;
  FImpl->Folder = FImpl->File.parent_path();
  if (FImpl->Folder.empty())
    FImpl->Folder = ".";
  if (!files)
    FImpl->Lock = std::make_unique<TStoreFileLock>(FImpl->File);
  FImpl->Files = files ? std::move(files) : PosixStoreFiles();
  FImpl->Journal = std::make_unique<TJournalWriter>(FImpl->Files, FImpl->JournalFile);
  for (const TTableDef& def : tables) {
    TTable table;
    table.Name = def.Name;
    table.IndexedMembers = def.IndexedMembers;
    table.KeptOnDisk = def.KeptOnDisk;
    table.Index = FImpl->Tables.size();
    table.Indexes.resize(table.IndexedMembers.size());
    FImpl->AnyKeptOnDisk = FImpl->AnyKeptOnDisk || def.KeptOnDisk;
    FImpl->Tables.push_back(std::move(table));
  }
  FImpl->Load(tables);
  FImpl->ReplayJournal();
}

TObjectStore::~TObjectStore() {
  try {
    Flush();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot write the store file %s: %s\n", FImpl->File.c_str(), e.what());
  }
  FImpl->Journal->Close();
}

TStoreId TObjectStore::Add(std::string_view tableName, TRecord fields) {
  TTable& table = FImpl->FindTable(tableName);
  std::string fieldsText = FieldsText(fields);
  TIndexKeys keys = IndexKeys(fields, table.IndexedMembers);
  TStoreId id;
  std::uint64_t seq;
  {
    std::unique_lock lock(FImpl->TablesMutex);
    id = table.NextId;
    seq = FImpl->NotePut(table, id, std::move(fieldsText), std::move(keys));
    ++table.NextId;
  }
  FImpl->CommitWrite(seq);
  return id;
}

std::optional<TRecord> TObjectStore::Get(std::string_view tableName, TStoreId id) const {
  std::optional<TSource> source;
  {
    std::shared_lock lock(FImpl->TablesMutex);
    const TTable& table = FImpl->FindTable(tableName);
    const auto found = table.Records.find(id);
    if (found == table.Records.end())
      return std::nullopt;
    source.emplace(id, found->second);
  }
  FImpl->NoteRead();
  return source->Read();
}

bool TObjectStore::Update(std::string_view tableName, TStoreId id, TRecord fields) {
  TTable& table = FImpl->FindTable(tableName);
  std::string fieldsText = FieldsText(fields);
  TIndexKeys keys = IndexKeys(fields, table.IndexedMembers);
  std::uint64_t seq;
  {
    std::unique_lock lock(FImpl->TablesMutex);
    if (table.Records.count(id) == 0)
      return false;
    seq = FImpl->NotePut(table, id, std::move(fieldsText), std::move(keys));
  }
  FImpl->CommitWrite(seq);
  return true;
}

std::optional<std::vector<TStoreId>> TObjectStore::Put(std::vector<TPut> puts) {
  struct TPrepared {
    TTable* Table;
    TStoreId Id;
    std::string Text;
    TIndexKeys Keys;
  };
  std::vector<TPrepared> prepared;
  prepared.reserve(puts.size());
  for (TPut& put : puts) {
    TTable& table = FImpl->FindTable(put.Table);
    std::string text = FieldsText(put.Fields);
    TIndexKeys keys = IndexKeys(put.Fields, table.IndexedMembers);
    prepared.push_back({&table, put.Id, std::move(text), std::move(keys)});
  }
  std::vector<TStoreId> ids;
  ids.reserve(prepared.size());
  std::uint64_t seq = 0;
  {
    std::unique_lock lock(FImpl->TablesMutex);
    for (const TPrepared& put : prepared)
      if (put.Id != 0 && put.Table->Records.count(put.Id) == 0)
        return std::nullopt;
    for (TPrepared& put : prepared) {
      const TStoreId id = put.Id != 0 ? put.Id : put.Table->NextId;
      seq = FImpl->NotePut(*put.Table, id, std::move(put.Text), std::move(put.Keys));
      if (put.Id == 0)
        ++put.Table->NextId;
      ids.push_back(id);
    }
  }
  if (seq != 0)
    FImpl->CommitWrite(seq);
  return ids;
}

bool TObjectStore::Delete(std::string_view tableName, TStoreId id) {
  std::uint64_t seq;
  {
    std::unique_lock lock(FImpl->TablesMutex);
    TTable& table = FImpl->FindTable(tableName);
    const auto found = table.Records.find(id);
    if (found == table.Records.end())
      return false;
    std::string entry;
    AppendDeleteEntry(entry, table.Name, id);
    seq = FImpl->NoteChange(entry);
    table.Remove(found);
  }
  FImpl->CommitWrite(seq);
  return true;
}

std::optional<TStoredRecord> TObjectStore::FindFirst(std::string_view tableName,
                                                     std::string_view member,
                                                     const nlohmann::json& value) const {
  const std::string key = IndexKey(value);
  const TTable& table = FImpl->FindTable(tableName);
  const auto indexed = std::find(table.IndexedMembers.begin(), table.IndexedMembers.end(), member);
  std::vector<TSource> candidates;
  {
    std::shared_lock lock(FImpl->TablesMutex);
    if (indexed != table.IndexedMembers.end()) {
      const auto& index =
          table.Indexes[static_cast<std::size_t>(indexed - table.IndexedMembers.begin())];
      const auto ids = index.find(key);
      if (ids == index.end())
        return std::nullopt;
      const TStoreId id = *ids->second.begin();
      candidates.emplace_back(id, table.Records.at(id));
    } else {
      candidates.reserve(table.Records.size());
      for (const auto& [id, entry] : table.Records)
        candidates.emplace_back(id, entry);
    }
  }
  FImpl->NoteRead();
  if (indexed != table.IndexedMembers.end())
    return TStoredRecord{candidates.front().Id, candidates.front().Read()};
  const std::string memberName(member);
  for (const TSource& candidate : candidates) {
    TRecord fields = candidate.Read();
    const auto found = fields.find(memberName);
    if (found != fields.end() && IndexKey(*found) == key)
      return TStoredRecord{candidate.Id, std::move(fields)};
  }
  return std::nullopt;
}

std::vector<TStoredRecord> TObjectStore::List(std::string_view tableName) const {
  std::vector<TSource> sources;
  {
    std::shared_lock lock(FImpl->TablesMutex);
    const TTable& table = FImpl->FindTable(tableName);
    sources.reserve(table.Records.size());
    for (const auto& [id, entry] : table.Records)
      sources.emplace_back(id, entry);
  }
  FImpl->NoteRead();
  std::vector<TStoredRecord> records;
  records.reserve(sources.size());
  for (const TSource& source : sources)
    records.push_back(TStoredRecord{source.Id, source.Read()});
  return records;
}

IRecordLocks& TObjectStore::RecordLocks(std::string_view tableName) const {
  return *FImpl->FindTable(tableName).Locks;
}

std::uint64_t TObjectStore::ChangeCount() const {
  return FImpl->ChangeSeq.load();
}

void TObjectStore::Flush() {
  const std::uint64_t seq = FImpl->ChangeSeq.load();
  {
    // A change whose write failed is retried here, so its earlier failure does not count.
    std::lock_guard lock(FImpl->CommitMutex);
    if (FImpl->SnapshotSeq >= seq)
      return;
    FImpl->FailedSeq = 0;
  }
  FImpl->Commit(seq, true);
}

const std::filesystem::path& TObjectStore::File() const {
  return FImpl->File;
}

} // namespace scrivana::store
