#include "platform/store/object_store.h"

#include "platform/store/commit_scope.h"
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

struct TEntry {
  TText Fields;
  TIndexKeys Keys;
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
  void Put(TStoreId id, std::string fieldsText, TIndexKeys keys) {
    const auto [found, added] = Records.try_emplace(id);
    if (!added)
      IndexRemove(id, found->second.Keys);
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i])
        Indexes[i][*keys[i]].insert(id);
    // Serialising grows a text by doubling; it is kept for as long as the record is.
    fieldsText.shrink_to_fit();
    found->second =
        TEntry{std::make_shared<const std::string>(std::move(fieldsText)), std::move(keys)};
  }

  void Remove(std::map<TStoreId, TEntry>::iterator found) {
    IndexRemove(found->first, found->second.Keys);
    Records.erase(found);
  }
};

TRecord Parse(const TText& fields) {
  return TRecord::parse(*fields);
}

} // namespace

struct TObjectStore::TImpl {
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
  std::uint64_t PendingSeq = 0; // the newest change in Pending

  // The writer's state: only the one caller that set Writing touches it.
  std::string Chunk; // reused so a write does not reallocate it
  std::string Batch;
  std::uint64_t FileBytes = 0;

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
  void Apply(TJournalChange& change);
  // Adds the change's journal entry to the pending bytes; TablesMutex is held exclusively.
  std::uint64_t NoteChange(std::string_view entry);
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
  ReadStoreFile(*Files, File, definitions, [this](TFileRecord&& record) {
    TTable& table = Tables[record.Table];
    if (table.Records.count(record.Id) != 0)
      return false;
    table.NextId = std::max(table.NextId, record.Id + 1);
    table.Put(record.Id, std::move(record.FieldsText), std::move(record.Keys));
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
  while (std::optional<TJournalChange> change = journal.Next())
    Apply(*change);
  if (journal.UnfinishedBytes() != 0)
    // A crash cut the last append short: that change was never acknowledged.
    std::fprintf(
        stderr, "The store journal %s ends in %zu bytes of an unfinished write; they are ignored\n",
        JournalFile.c_str(), journal.UnfinishedBytes());
}

void TObjectStore::TImpl::Apply(TJournalChange& change) {
  TTable& table = FindTable(change.Table);
  table.NextId = std::max(table.NextId, change.Id + 1);
  if (!change.Put) {
    const auto found = table.Records.find(change.Id);
    if (found != table.Records.end())
      table.Remove(found);
    return;
  }
  std::string fieldsText = FieldsText(change.Fields);
  table.Put(change.Id, std::move(fieldsText), IndexKeys(change.Fields, table.IndexedMembers));
}

std::uint64_t TObjectStore::TImpl::NoteChange(std::string_view entry) {
  std::lock_guard lock(PendingMutex);
  Pending.append(entry);
  PendingSeq = ++ChangeSeq;
  return PendingSeq;
}

// Writes the whole store file atomically and starts an empty journal beside it. The file is
// renamed into place before the journal is replaced: a crash between the two renames leaves the
// new file with the old journal, whose replay only repeats changes the file already holds (each
// entry replaces or deletes a whole record), so nothing acknowledged is lost either way; its header
// and entries still name every ID given by an acknowledged add.
void TObjectStore::TImpl::WriteSnapshot(std::uint64_t& covered) {
  Journal->Close();
  // The texts as they stand now, taken under the lock and written without it.
  std::vector<std::vector<std::pair<TStoreId, TText>>> records(Tables.size());
  TNextIds nextIds;
  {
    std::shared_lock lock(TablesMutex);
    for (std::size_t i = 0; i < Tables.size(); ++i) {
      records[i].reserve(Tables[i].Records.size());
      for (const auto& [id, entry] : Tables[i].Records)
        records[i].emplace_back(id, entry.Fields);
      nextIds[Tables[i].Name] = Tables[i].NextId;
    }
    // Changes are noted under TablesMutex held exclusively, so nothing pending is older than
    // these texts, and the file about to be written makes every pending entry needless.
    std::lock_guard pendingLock(PendingMutex);
    Pending.clear();
    covered = ChangeSeq.load();
  }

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
      for (const auto& [id, text] : records[i]) {
        Chunk += first ? "\n" : ",\n";
        AppendRecordJson(Chunk, id, *text);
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
  try {
    Files->Close(file);
  } catch (...) {
    Files->Remove(TempFile);
    throw;
  }
  try {
    Journal->Start(nextIds);
    Files->Rename(TempFile, File);
    Journal->Install();
    Files->SyncFolder(Folder);
  } catch (...) {
    Journal->Abandon();
    Files->Remove(TempFile);
    throw;
  }
  FileBytes = bytes;
}

void TObjectStore::TImpl::AppendPending(std::uint64_t& covered) {
  {
    std::lock_guard lock(PendingMutex);
    Batch.swap(Pending);
    Pending.clear();
    covered = PendingSeq;
  }
  Journal->Append(Batch);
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
  FImpl->Files = files ? std::move(files) : PosixStoreFiles();
  FImpl->Journal = std::make_unique<TJournalWriter>(FImpl->Files, FImpl->JournalFile);
  for (const TTableDef& def : tables) {
    TTable table;
    table.Name = def.Name;
    table.IndexedMembers = def.IndexedMembers;
    table.Indexes.resize(table.IndexedMembers.size());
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
    std::string record;
    AppendRecordJson(record, id, fieldsText);
    std::string entry;
    AppendPutEntry(entry, table.Name, record);
    seq = FImpl->NoteChange(entry);
    table.Put(id, std::move(fieldsText), std::move(keys));
    ++table.NextId;
  }
  FImpl->CommitWrite(seq);
  return id;
}

std::optional<TRecord> TObjectStore::Get(std::string_view tableName, TStoreId id) const {
  TText fields;
  {
    std::shared_lock lock(FImpl->TablesMutex);
    const TTable& table = FImpl->FindTable(tableName);
    const auto found = table.Records.find(id);
    if (found == table.Records.end())
      return std::nullopt;
    fields = found->second.Fields;
  }
  FImpl->NoteRead();
  return Parse(fields);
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
    std::string record;
    AppendRecordJson(record, id, fieldsText);
    std::string entry;
    AppendPutEntry(entry, table.Name, record);
    seq = FImpl->NoteChange(entry);
    table.Put(id, std::move(fieldsText), std::move(keys));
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
      std::string record;
      AppendRecordJson(record, id, put.Text);
      std::string entry;
      AppendPutEntry(entry, put.Table->Name, record);
      seq = FImpl->NoteChange(entry);
      put.Table->Put(id, std::move(put.Text), std::move(put.Keys));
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
  std::vector<std::pair<TStoreId, TText>> candidates;
  {
    std::shared_lock lock(FImpl->TablesMutex);
    if (indexed != table.IndexedMembers.end()) {
      const auto& index =
          table.Indexes[static_cast<std::size_t>(indexed - table.IndexedMembers.begin())];
      const auto ids = index.find(key);
      if (ids == index.end())
        return std::nullopt;
      const TStoreId id = *ids->second.begin();
      candidates.emplace_back(id, table.Records.at(id).Fields);
    } else {
      candidates.reserve(table.Records.size());
      for (const auto& [id, entry] : table.Records)
        candidates.emplace_back(id, entry.Fields);
    }
  }
  FImpl->NoteRead();
  if (indexed != table.IndexedMembers.end())
    return TStoredRecord{candidates.front().first, Parse(candidates.front().second)};
  const std::string memberName(member);
  for (const auto& [id, text] : candidates) {
    TRecord fields = Parse(text);
    const auto found = fields.find(memberName);
    if (found != fields.end() && IndexKey(*found) == key)
      return TStoredRecord{id, std::move(fields)};
  }
  return std::nullopt;
}

std::vector<TStoredRecord> TObjectStore::List(std::string_view tableName) const {
  std::vector<std::pair<TStoreId, TText>> texts;
  {
    std::shared_lock lock(FImpl->TablesMutex);
    const TTable& table = FImpl->FindTable(tableName);
    texts.reserve(table.Records.size());
    for (const auto& [id, entry] : table.Records)
      texts.emplace_back(id, entry.Fields);
  }
  FImpl->NoteRead();
  std::vector<TStoredRecord> records;
  records.reserve(texts.size());
  for (const auto& [id, text] : texts)
    records.push_back(TStoredRecord{id, Parse(text)});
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
