#include "platform/store/object_store.h"

#include "platform/store/store_files.h"
#include "platform/store/store_journal.h"

#include <atomic>
#include <cmath>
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

constexpr std::string_view KIdMember = "ID";
constexpr std::string_view KTempSuffix = ".tmp";
constexpr std::string_view KJournalSuffix = ".journal";
// The journal is folded into the store file once it outgrows both this and the file.
constexpr std::uint64_t KMinJournalLimit = 8u << 20;

using TJsonText = nlohmann::ordered_json;

// The index key of a JSON value: numbers by their value, so that 1, 1u and 1.0 meet; everything
// else by its compact text, so that "1" and 1 stay apart.
template <class TJson> std::string IndexKey(const TJson& value) {
  switch (value.type()) {
  case nlohmann::json::value_t::number_integer:
    return std::to_string(value.template get<std::int64_t>());
  case nlohmann::json::value_t::number_unsigned:
    return std::to_string(value.template get<std::uint64_t>());
  case nlohmann::json::value_t::number_float: {
    const double number = value.template get<double>();
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e18)
      return std::to_string(static_cast<std::int64_t>(number));
    return value.dump();
  }
  default:
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

struct TEntry {
  TRecord Fields;
  std::string Json; // {"ID":n,...}: the record as the file holds it
};

struct TTable {
  std::string Name;
  std::map<TStoreId, TEntry> Records;
  TStoreId NextId = 1;
  std::vector<std::string> IndexedMembers;
  std::unique_ptr<TKeyedMutex> Locks = std::make_unique<TKeyedMutex>();
  // One index per indexed member: key of the value -> IDs holding it.
  std::vector<std::unordered_map<std::string, std::set<TStoreId>>> Indexes;

  void IndexInsert(TStoreId id, const TRecord& fields) {
    for (std::size_t i = 0; i < IndexedMembers.size(); ++i) {
      const auto member = fields.find(IndexedMembers[i]);
      if (member != fields.end())
        Indexes[i][IndexKey(*member)].insert(id);
    }
  }

  void IndexRemove(TStoreId id, const TRecord& fields) {
    for (std::size_t i = 0; i < IndexedMembers.size(); ++i) {
      const auto member = fields.find(IndexedMembers[i]);
      if (member == fields.end())
        continue;
      const auto ids = Indexes[i].find(IndexKey(*member));
      if (ids == Indexes[i].end())
        continue;
      ids->second.erase(id);
      if (ids->second.empty())
        Indexes[i].erase(ids);
    }
  }
};

// Checks the fields and returns their compact text; the ID is spliced in front of it later.
std::string PrepareFields(TRecord& fields) {
  if (fields.is_null())
    fields = TRecord::object();
  if (!fields.is_object())
    throw std::invalid_argument("A store record must be a JSON object");
  fields.erase(std::string(KIdMember));
  try {
    return fields.dump();
  } catch (const nlohmann::json::type_error&) {
    throw std::invalid_argument("A store record holds text that is not valid UTF-8");
  }
}

std::string RecordJson(TStoreId id, std::string_view fieldsText) {
  std::string json;
  json.reserve(fieldsText.size() + 24);
  json += "{\"ID\":";
  json += std::to_string(id);
  if (fieldsText.size() > 2) {
    json += ',';
    json.append(fieldsText.substr(1));
  } else {
    json += '}';
  }
  return json;
}

[[noreturn]] void ThrowMalformed(const std::filesystem::path& file, const std::string& reason) {
  throw std::runtime_error("The store file " + file.string() + " is malformed: " + reason);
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
  std::string FileText; // reused so a write does not reallocate it
  TNextIds NextIds;     // of the tables as FileText holds them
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

  void Load();
  void ReplayJournal();
  void Apply(TJournalChange& change);
  // Adds the change's journal entry to the pending bytes; TablesMutex is held exclusively.
  std::uint64_t NoteChange(std::string_view entry);
  std::uint64_t BuildFileText();
  // Both set `covered` to the newest change they write before they can fail.
  void WriteSnapshot(std::uint64_t& covered);
  void AppendPending(std::uint64_t& covered);
  // Returns once every change up to `seq` is durable (or, with `fold`, in the store file itself).
  void Commit(std::uint64_t seq, bool fold);
};

void TObjectStore::TImpl::Load() {
  std::optional<std::string> text;
  try {
    text = Files->Read(File);
  } catch (const std::system_error& e) {
    throw std::runtime_error("Cannot read the store file " + File.string() + ": " +
                             e.code().message());
  }
  if (!text)
    return;
  TJsonText root;
  try {
    root = TJsonText::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    ThrowMalformed(File, "not JSON (error at byte " + std::to_string(e.byte) + ")");
  } catch (const nlohmann::json::exception&) {
    // A number too large for a double (1e999) is valid JSON text that cannot be held.
    ThrowMalformed(File, "it holds a number out of range");
  }
  if (!root.is_array())
    ThrowMalformed(File, "expected an array of tables");

  std::vector<bool> seen(Tables.size(), false);
  for (std::size_t position = 0; position < root.size(); ++position) {
    const TJsonText& entry = root[position];
    if (!entry.is_object() || entry.size() != 1)
      ThrowMalformed(File, "table entry " + std::to_string(position + 1) +
                               " is not an object with one member");
    const std::string& name = entry.begin().key();
    std::size_t index = 0;
    while (index < Tables.size() && Tables[index].Name != name)
      ++index;
    if (index == Tables.size())
      ThrowMalformed(File, "unknown table \"" + name + "\"");
    if (seen[index])
      ThrowMalformed(File, "table \"" + name + "\" appears twice");
    seen[index] = true;

    const TJsonText& records = entry.begin().value();
    if (!records.is_array())
      ThrowMalformed(File, "table \"" + name + "\" does not hold an array of records");
    TTable& table = Tables[index];
    for (std::size_t n = 0; n < records.size(); ++n) {
      TRecord fields = records[n];
      const std::string where = "record " + std::to_string(n + 1) + " of table \"" + name + "\"";
      if (!fields.is_object())
        ThrowMalformed(File, where + " is not an object");
      const std::optional<TStoreId> positiveId = PositiveId(fields);
      if (!positiveId)
        ThrowMalformed(File, where + " has no positive integer \"ID\"");
      const TStoreId id = *positiveId;
      if (table.Records.count(id) != 0)
        ThrowMalformed(File,
                       "table \"" + name + "\" holds the ID " + std::to_string(id) + " twice");
      const std::string fieldsText = PrepareFields(fields);
      table.IndexInsert(id, fields);
      table.Records.emplace(id, TEntry{std::move(fields), RecordJson(id, fieldsText)});
      if (id >= table.NextId)
        table.NextId = id + 1;
    }
  }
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
  const auto found = table.Records.find(change.Id);
  if (found != table.Records.end()) {
    table.IndexRemove(change.Id, found->second.Fields);
    table.Records.erase(found);
  }
  table.NextId = std::max(table.NextId, change.Id + 1);
  if (!change.Put)
    return;
  const std::string fieldsText = PrepareFields(change.Fields);
  table.IndexInsert(change.Id, change.Fields);
  table.Records.emplace(change.Id,
                        TEntry{std::move(change.Fields), RecordJson(change.Id, fieldsText)});
}

std::uint64_t TObjectStore::TImpl::NoteChange(std::string_view entry) {
  std::lock_guard lock(PendingMutex);
  Pending.append(entry);
  PendingSeq = ++ChangeSeq;
  return PendingSeq;
}

std::uint64_t TObjectStore::TImpl::BuildFileText() {
  std::shared_lock lock(TablesMutex);
  FileText.clear();
  FileText += '[';
  for (std::size_t i = 0; i < Tables.size(); ++i) {
    const TTable& table = Tables[i];
    NextIds[table.Name] = table.NextId;
    if (i != 0)
      FileText += ',';
    FileText += "\n{";
    FileText += nlohmann::json(table.Name).dump();
    FileText += ":[";
    bool first = true;
    for (const auto& [id, entry] : table.Records) {
      FileText += first ? "\n" : ",\n";
      FileText += entry.Json;
      first = false;
    }
    FileText += "]}";
  }
  FileText += "\n]\n";
  // Changes are noted under TablesMutex held exclusively, so nothing pending is older than this
  // text, and the file about to be written makes every pending entry needless.
  std::lock_guard pendingLock(PendingMutex);
  Pending.clear();
  return ChangeSeq.load();
}

// Writes the whole store file atomically and starts an empty journal beside it. The file is
// renamed into place before the journal is replaced: a crash between the two renames leaves the
// new file with the old journal, whose replay only repeats changes the file already holds (each
// entry replaces or deletes a whole record), so nothing acknowledged is lost either way; its header
// and entries still name every ID given by an acknowledged add.
void TObjectStore::TImpl::WriteSnapshot(std::uint64_t& covered) {
  Journal->Close();
  covered = BuildFileText();
  const int file = Files->Create(TempFile);
  try {
    Files->Write(file, FileText);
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
  try {
    Files->Close(file);
  } catch (...) {
    Files->Remove(TempFile);
    throw;
  }
  try {
    Journal->Start(NextIds);
    Files->Rename(TempFile, File);
    Journal->Install();
    Files->SyncFolder(Folder);
  } catch (...) {
    Journal->Abandon();
    Files->Remove(TempFile);
    throw;
  }
  FileBytes = FileText.size();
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
  for (TTableDef& def : tables) {
    TTable table;
    table.Name = std::move(def.Name);
    table.IndexedMembers = std::move(def.IndexedMembers);
    table.Indexes.resize(table.IndexedMembers.size());
    FImpl->Tables.push_back(std::move(table));
  }
  FImpl->Load();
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
  const std::string fieldsText = PrepareFields(fields);
  TStoreId id;
  std::uint64_t seq;
  {
    std::unique_lock lock(FImpl->TablesMutex);
    TTable& table = FImpl->FindTable(tableName);
    id = table.NextId;
    std::string json = RecordJson(id, fieldsText);
    std::string entry;
    AppendPutEntry(entry, table.Name, json);
    seq = FImpl->NoteChange(entry);
    table.IndexInsert(id, fields);
    table.Records.emplace(id, TEntry{std::move(fields), std::move(json)});
    ++table.NextId;
  }
  FImpl->Commit(seq, false);
  return id;
}

std::optional<TRecord> TObjectStore::Get(std::string_view tableName, TStoreId id) const {
  std::shared_lock lock(FImpl->TablesMutex);
  const TTable& table = FImpl->FindTable(tableName);
  const auto found = table.Records.find(id);
  if (found == table.Records.end())
    return std::nullopt;
  return found->second.Fields;
}

bool TObjectStore::Update(std::string_view tableName, TStoreId id, TRecord fields) {
  const std::string fieldsText = PrepareFields(fields);
  std::uint64_t seq;
  {
    std::unique_lock lock(FImpl->TablesMutex);
    TTable& table = FImpl->FindTable(tableName);
    const auto found = table.Records.find(id);
    if (found == table.Records.end())
      return false;
    std::string json = RecordJson(id, fieldsText);
    std::string entry;
    AppendPutEntry(entry, table.Name, json);
    seq = FImpl->NoteChange(entry);
    table.IndexRemove(id, found->second.Fields);
    table.IndexInsert(id, fields);
    found->second = TEntry{std::move(fields), std::move(json)};
  }
  FImpl->Commit(seq, false);
  return true;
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
    table.IndexRemove(id, found->second.Fields);
    table.Records.erase(found);
  }
  FImpl->Commit(seq, false);
  return true;
}

std::optional<TStoredRecord> TObjectStore::FindFirst(std::string_view tableName,
                                                     std::string_view member,
                                                     const nlohmann::json& value) const {
  const std::string key = IndexKey(value);
  std::shared_lock lock(FImpl->TablesMutex);
  const TTable& table = FImpl->FindTable(tableName);
  for (std::size_t i = 0; i < table.IndexedMembers.size(); ++i) {
    if (table.IndexedMembers[i] != member)
      continue;
    const auto ids = table.Indexes[i].find(key);
    if (ids == table.Indexes[i].end())
      return std::nullopt;
    const TStoreId id = *ids->second.begin();
    return TStoredRecord{id, table.Records.at(id).Fields};
  }
  const std::string memberName(member);
  for (const auto& [id, entry] : table.Records) {
    const auto found = entry.Fields.find(memberName);
    if (found != entry.Fields.end() && IndexKey(*found) == key)
      return TStoredRecord{id, entry.Fields};
  }
  return std::nullopt;
}

std::vector<TStoredRecord> TObjectStore::List(std::string_view tableName) const {
  std::shared_lock lock(FImpl->TablesMutex);
  const TTable& table = FImpl->FindTable(tableName);
  std::vector<TStoredRecord> records;
  records.reserve(table.Records.size());
  for (const auto& [id, entry] : table.Records)
    records.push_back(TStoredRecord{id, entry.Fields});
  return records;
}

TKeyedMutex& TObjectStore::RecordLocks(std::string_view tableName) const {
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
