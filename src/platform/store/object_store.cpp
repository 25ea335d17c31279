#include "platform/store/object_store.h"

#include "platform/store/store_files.h"

#include <atomic>
#include <boost/crc.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <unistd.h>
#include <unordered_map>

namespace scrivana::store {

namespace {

constexpr std::string_view KIdMember = "ID";
constexpr std::string_view KTempSuffix = ".tmp";
constexpr std::string_view KJournalSuffix = ".journal";
constexpr std::string_view KJournalHeader = "scrivana-store-journal 1\n";
// The journal is folded into the store file once it outgrows both this and the file.
constexpr std::uint64_t KMinJournalLimit = 8u << 20;
// The longest entry head: decimal length, a blank, eight hex digits, a line feed.
constexpr std::size_t KMaxEntryHead = 32;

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

// A record's "ID" when it is a positive integer that fits a store ID.
template <class TJson> std::optional<TStoreId> PositiveId(const TJson& object) {
  const auto member = object.find(std::string(KIdMember));
  if (member == object.end() || !member->is_number_integer())
    return std::nullopt;
  if (member->is_number_unsigned() &&
      member->template get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<TStoreId>::max()))
    return std::nullopt;
  const TStoreId id = member->template get<TStoreId>();
  if (id <= 0)
    return std::nullopt;
  return id;
}

std::uint32_t Crc32(std::string_view bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

// One journal entry: "<payload length> <CRC-32 in hex>\n<payload>\n". The payload is one JSON
// object: {"put":"Device","record":{"ID":1,...}} or {"delete":"Device","ID":1}.
void AppendEntry(std::string& journal, std::string_view payload) {
  char head[KMaxEntryHead];
  const int length = std::snprintf(head, sizeof head, "%zu %08x\n", payload.size(),
                                   static_cast<unsigned>(Crc32(payload)));
  journal.append(head, static_cast<std::size_t>(length));
  journal.append(payload);
  journal += '\n';
}

std::string PutPayload(const std::string& table, std::string_view recordJson) {
  std::string payload;
  payload.reserve(recordJson.size() + table.size() + 24);
  payload += "{\"put\":";
  payload += nlohmann::json(table).dump();
  payload += ",\"record\":";
  payload.append(recordJson);
  payload += '}';
  return payload;
}

std::string DeletePayload(const std::string& table, TStoreId id) {
  return "{\"delete\":" + nlohmann::json(table).dump() + ",\"ID\":" + std::to_string(id) + "}";
}

// Reads one entry at `offset`; nullopt when the bytes there are not a whole, intact entry (the
// tail of an append that never finished).
std::optional<std::string_view> ReadEntry(std::string_view journal, std::size_t& offset) {
  const std::string_view rest = journal.substr(offset);
  const std::size_t lineEnd = rest.substr(0, KMaxEntryHead).find('\n');
  if (lineEnd == std::string_view::npos)
    return std::nullopt;
  // Exactly as AppendEntry writes it: decimal digits, one blank, eight hex digits.
  const std::string_view head = rest.substr(0, lineEnd);
  const std::size_t blank = head.find(' ');
  if (blank == std::string_view::npos || head.size() - blank - 1 != 8)
    return std::nullopt;
  std::size_t length = 0;
  std::uint32_t crc = 0;
  const char* const lengthEnd = head.data() + blank;
  const char* const headEnd = head.data() + head.size();
  const auto lengthRead = std::from_chars(head.data(), lengthEnd, length);
  const auto crcRead = std::from_chars(lengthEnd + 1, headEnd, crc, 16);
  if (blank == 0 || lengthRead.ec != std::errc() || lengthRead.ptr != lengthEnd ||
      crcRead.ec != std::errc() || crcRead.ptr != headEnd)
    return std::nullopt;
  if (length > rest.size() - lineEnd - 1 || rest.size() - lineEnd - 1 - length < 1 ||
      rest[lineEnd + 1 + length] != '\n')
    return std::nullopt;
  const std::string_view payload = rest.substr(lineEnd + 1, length);
  if (Crc32(payload) != crc)
    return std::nullopt;
  offset += lineEnd + 1 + length + 1;
  return payload;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string_view what) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    throw std::runtime_error("Cannot read the store " + std::string(what) + " " + path.string() +
                             ": " + std::strerror(errno));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0)
      break;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("Cannot read the store " + std::string(what) + " " + path.string() +
                               ": " + std::strerror(error));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

} // namespace

struct TObjectStore::TImpl {
  std::filesystem::path File;
  std::filesystem::path TempFile;
  std::filesystem::path JournalFile;
  std::filesystem::path JournalTempFile;
  std::filesystem::path Folder;
  std::shared_ptr<IStoreFiles> Files;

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
  std::string Batch;
  int JournalFd = -1; // open after a snapshot, for appends
  std::uint64_t JournalBytes = 0;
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
  void ApplyEntry(std::string_view payload);
  // Adds the change's entry to the journal's pending bytes; TablesMutex is held exclusively.
  std::uint64_t NoteChange(std::string_view payload);
  std::uint64_t BuildFileText();
  // Both set `covered` to the newest change they write before they can fail.
  void WriteSnapshot(std::uint64_t& covered);
  void AppendPending(std::uint64_t& covered);
  void CloseJournal() noexcept;
  // Returns once every change up to `seq` is durable (or, with `fold`, in the store file itself).
  void Commit(std::uint64_t seq, bool fold);
};

void TObjectStore::TImpl::Load() {
  const std::optional<std::string> text = ReadWholeFile(File, "file");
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
  const std::optional<std::string> journal = ReadWholeFile(JournalFile, "journal");
  if (!journal || journal->empty())
    return;
  if (!journal->starts_with(KJournalHeader))
    throw std::runtime_error(
        "The store journal " + JournalFile.string() + " is malformed: it does not start with \"" +
        std::string(KJournalHeader.substr(0, KJournalHeader.size() - 1)) + "\"");
  std::size_t offset = KJournalHeader.size();
  while (offset < journal->size()) {
    const std::optional<std::string_view> payload = ReadEntry(*journal, offset);
    if (!payload) {
      // A crash cut the last append short: that change was never acknowledged.
      std::fprintf(stderr,
                   "The store journal %s ends in %zu bytes of an unfinished write; "
                   "they are ignored\n",
                   JournalFile.c_str(), journal->size() - offset);
      break;
    }
    ApplyEntry(*payload);
  }
}

void TObjectStore::TImpl::ApplyEntry(std::string_view payload) {
  TJsonText entry;
  try {
    entry = TJsonText::parse(payload);
  } catch (const nlohmann::json::exception&) {
    entry = nullptr;
  }
  const auto malformed = [this](const std::string& reason) {
    throw std::runtime_error("The store journal " + JournalFile.string() +
                             " is malformed: " + reason);
  };
  if (!entry.is_object())
    malformed("an entry is not a JSON object");
  const bool put = entry.contains("put");
  const auto tableName = entry.find(put ? "put" : "delete");
  if (tableName == entry.end() || !tableName->is_string())
    malformed("an entry names no table");
  TTable* table = nullptr;
  for (TTable& candidate : Tables)
    if (candidate.Name == tableName->get<std::string>())
      table = &candidate;
  if (table == nullptr)
    malformed("unknown table \"" + tableName->get<std::string>() + "\"");

  if (!put) {
    const std::optional<TStoreId> id = PositiveId(entry);
    if (!id)
      malformed("a delete entry has no positive integer \"ID\"");
    const auto found = table->Records.find(*id);
    if (found != table->Records.end()) {
      table->IndexRemove(*id, found->second.Fields);
      table->Records.erase(found);
    }
    table->NextId = std::max(table->NextId, *id + 1);
    return;
  }
  const auto record = entry.find("record");
  if (record == entry.end() || !record->is_object())
    malformed("a put entry holds no record");
  const std::optional<TStoreId> id = PositiveId(*record);
  if (!id)
    malformed("a put entry's record has no positive integer \"ID\"");
  TRecord fields = std::move(*record);
  const std::string fieldsText = PrepareFields(fields);
  const auto found = table->Records.find(*id);
  if (found != table->Records.end()) {
    table->IndexRemove(*id, found->second.Fields);
    table->Records.erase(found);
  }
  table->IndexInsert(*id, fields);
  table->Records.emplace(*id, TEntry{std::move(fields), RecordJson(*id, fieldsText)});
  table->NextId = std::max(table->NextId, *id + 1);
}

std::uint64_t TObjectStore::TImpl::NoteChange(std::string_view payload) {
  std::lock_guard lock(PendingMutex);
  AppendEntry(Pending, payload);
  PendingSeq = ++ChangeSeq;
  return PendingSeq;
}

std::uint64_t TObjectStore::TImpl::BuildFileText() {
  std::shared_lock lock(TablesMutex);
  FileText.clear();
  FileText += '[';
  for (std::size_t i = 0; i < Tables.size(); ++i) {
    const TTable& table = Tables[i];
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

void TObjectStore::TImpl::CloseJournal() noexcept {
  if (JournalFd < 0)
    return;
  try {
    Files->Close(JournalFd);
  } catch (...) {
    // Nothing more will be written through it.
  }
  JournalFd = -1;
}

// Writes the whole store file atomically and starts an empty journal beside it. The file is
// renamed into place before the journal is replaced: a crash between the two renames leaves the
// new file with the old journal, whose replay only repeats changes the file already holds (each
// entry replaces or deletes a whole record), so nothing acknowledged is lost either way.
void TObjectStore::TImpl::WriteSnapshot(std::uint64_t& covered) {
  CloseJournal();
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
  int journal = -1;
  try {
    journal = Files->Create(JournalTempFile);
    Files->Write(journal, KJournalHeader);
    Files->Sync(journal);
    Files->Rename(TempFile, File);
    Files->Rename(JournalTempFile, JournalFile);
    Files->SyncFolder(Folder);
  } catch (...) {
    if (journal >= 0) {
      try {
        Files->Close(journal);
      } catch (...) {
        // As above.
      }
    }
    Files->Remove(TempFile);
    Files->Remove(JournalTempFile);
    throw;
  }
  JournalFd = journal;
  JournalBytes = KJournalHeader.size();
  FileBytes = FileText.size();
}

void TObjectStore::TImpl::AppendPending(std::uint64_t& covered) {
  {
    std::lock_guard lock(PendingMutex);
    Batch.swap(Pending);
    Pending.clear();
    covered = PendingSeq;
  }
  try {
    Files->Write(JournalFd, Batch);
    Files->Sync(JournalFd);
  } catch (...) {
    // The journal may now end in part of this batch; nothing is appended after it again.
    CloseJournal();
    throw;
  }
  JournalBytes += Batch.size();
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
        fold || JournalFd < 0 || JournalBytes > std::max(KMinJournalLimit, FileBytes);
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
  FImpl->JournalTempFile = FImpl->JournalFile;
  FImpl->JournalTempFile += KTempSuffix;
  FImpl->Folder = FImpl->File.parent_path();
  if (FImpl->Folder.empty())
    FImpl->Folder = ".";
  FImpl->Files = files ? std::move(files) : PosixStoreFiles();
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
  FImpl->CloseJournal();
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
    seq = FImpl->NoteChange(PutPayload(table.Name, json));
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
    seq = FImpl->NoteChange(PutPayload(table.Name, json));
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
    seq = FImpl->NoteChange(DeletePayload(table.Name, id));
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
