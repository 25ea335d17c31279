#include "platform/store/object_store.h"

#include "platform/store/store_files.h"

#include <atomic>
#include <cerrno>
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
  std::string FileText; // the writer's buffer, reused so a write does not reallocate it

  TTable& FindTable(std::string_view name) {
    for (TTable& table : Tables)
      if (table.Name == name)
        return table;
    throw std::out_of_range("Unknown store table " + std::string(name));
  }

  const TTable& FindTable(std::string_view name) const {
    return const_cast<TImpl*>(this)->FindTable(name);
  }

  std::optional<std::string> ReadFile() const;
  void Load();
  std::uint64_t BuildFileText();
  void WriteFileText();
  void Commit(std::uint64_t seq);
};

std::optional<std::string> TObjectStore::TImpl::ReadFile() const {
  const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    throw std::runtime_error("Cannot read the store file " + File.string() + ": " +
                             std::strerror(errno));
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
      throw std::runtime_error("Cannot read the store file " + File.string() + ": " +
                               std::strerror(error));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

void TObjectStore::TImpl::Load() {
  const std::optional<std::string> text = ReadFile();
  if (!text)
    return;
  TJsonText root;
  try {
    root = TJsonText::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    ThrowMalformed(File, "not JSON (error at byte " + std::to_string(e.byte) + ")");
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
      const auto idMember = fields.find(std::string(KIdMember));
      if (idMember == fields.end() || !idMember->is_number_integer() ||
          (idMember->is_number_unsigned() &&
           idMember->get<std::uint64_t>() >
               static_cast<std::uint64_t>(std::numeric_limits<TStoreId>::max())) ||
          idMember->get<TStoreId>() <= 0)
        ThrowMalformed(File, where + " has no positive integer \"ID\"");
      const TStoreId id = idMember->get<TStoreId>();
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
  return ChangeSeq.load();
}

void TObjectStore::TImpl::WriteFileText() {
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
    Files->Rename(TempFile, File);
  } catch (...) {
    Files->Remove(TempFile);
    throw;
  }
  Files->SyncFolder(Folder);
}

void TObjectStore::TImpl::Commit(std::uint64_t seq) {
  std::unique_lock lock(CommitMutex);
  for (;;) {
    if (DurableSeq >= seq)
      return;
    if (FailedSeq >= seq)
      std::rethrow_exception(FailedError);
    if (Writing) {
      CommitDone.wait(lock);
      continue;
    }
    // This caller writes for everyone whose change is in memory by now.
    Writing = true;
    lock.unlock();
    std::uint64_t covered = 0;
    std::exception_ptr error;
    try {
      covered = BuildFileText();
      WriteFileText();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    Writing = false;
    if (error) {
      FailedSeq = std::max(FailedSeq, covered != 0 ? covered : seq);
      FailedError = error;
    } else {
      DurableSeq = std::max(DurableSeq, covered);
    }
    CommitDone.notify_all();
  }
}

TObjectStore::TObjectStore(std::vector<TTableDef> tables, std::filesystem::path file,
                           std::shared_ptr<IStoreFiles> files)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->File = std::move(file);
  FImpl->TempFile = FImpl->File;
  FImpl->TempFile += KTempSuffix;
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
}

TObjectStore::~TObjectStore() {
  try {
    Flush();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot write the store file %s: %s\n", FImpl->File.c_str(), e.what());
  }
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
    table.IndexInsert(id, fields);
    table.Records.emplace(id, TEntry{std::move(fields), std::move(json)});
    ++table.NextId;
    seq = ++FImpl->ChangeSeq;
  }
  FImpl->Commit(seq);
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
    table.IndexRemove(id, found->second.Fields);
    table.IndexInsert(id, fields);
    found->second = TEntry{std::move(fields), std::move(json)};
    seq = ++FImpl->ChangeSeq;
  }
  FImpl->Commit(seq);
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
    table.IndexRemove(id, found->second.Fields);
    table.Records.erase(found);
    seq = ++FImpl->ChangeSeq;
  }
  FImpl->Commit(seq);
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
    if (FImpl->DurableSeq >= seq)
      return;
    FImpl->FailedSeq = 0;
  }
  FImpl->Commit(seq);
}

const std::filesystem::path& TObjectStore::File() const {
  return FImpl->File;
}

} // namespace scrivana::store
