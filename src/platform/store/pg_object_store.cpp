#include "platform/store/pg_object_store.h"

#include "platform/store/commit_scope.h"
#include "platform/store/keyed_mutex.h"
#include "platform/store/store_errors.h"
#include "platform/store/store_record.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace scrivana::store {

namespace {

constexpr int KSchemaVersion = 1;
// The advisory lock instances take turns on while they make or check the schema.
constexpr const char* KSchemaLockKey = "7320116108"; // any fixed bigint of our own

using TParams = std::vector<std::optional<std::string>>;

// Table and member names become SQL identifiers; they come from the program's table definitions,
// never from a request, and are checked anyway.
void CheckName(const std::string& name) {
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!plain)
    throw std::invalid_argument("the store name \"" + name +
                                "\" is not letters, digits and underscores");
}

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// A table's fixed number for its advisory locks: 16 bits of FNV-1a of its name, never 0.
std::uint64_t TableLockBits(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : name) {
    hash ^= c;
    hash *= 16777619u;
  }
  const std::uint64_t bits = (hash ^ (hash >> 16)) & 0xFFFFu;
  return bits != 0 ? bits : 1;
}

// The bigint advisory lock key of a record: its whole 64-bit key with the table's number folded
// into the top 16 bits. Within one table different keys never share a lock; across tables only
// keys of 2^48 and more can meet (a wider lock, never a missing one).
std::string LockKey(std::uint64_t tableBits, std::uint64_t key) {
  return std::to_string(static_cast<std::int64_t>(key ^ (tableBits << 48)));
}

constexpr const char* KLockSql = "SELECT pg_advisory_xact_lock($1::bigint)";
constexpr const char* KSharedCounter = "scrivana_changes";
constexpr const char* KChangeCountSql =
    "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM scrivana_changes";
constexpr const char* KPutSavepoint = "SAVEPOINT scrivana_put";
constexpr const char* KPutRollback = "ROLLBACK TO SAVEPOINT scrivana_put";

EStoreUnavailable Unavailable() {
  return EStoreUnavailable("The database does not answer; try again in a few seconds",
                           TPgObjectStore::RetryAfterSeconds);
}

// Runs fn, turning a database that does not answer into EStoreUnavailable and noting the
// database's health either way.
template <class TFn> auto Guarded(pg::TPgHealth& health, TFn&& fn) -> decltype(fn()) {
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      health.NoteUp();
    } else {
      auto result = fn();
      health.NoteUp();
      return result;
    }
  } catch (const pg::EPgUnavailable& e) {
    health.NoteDown(e.what());
    throw Unavailable();
  } catch (const pg::EPgStatementError& e) {
    throw std::runtime_error("the database refused a store statement: " + std::string(e.what()));
  }
}

// The locked section a thread has open on one database: one transaction on a connection of the
// lock pool, from the thread's first record lock to the release of its last one. Every statement
// the thread runs on that database meanwhile runs in it, and the section's locks (advisory
// transaction locks, and the in-process locks in front of them) are all held until its COMMIT.
struct TSection {
  explicit TSection(const TPgDatabase* database, pg::TPgPool::TLease connection)
      : Database(database), Connection(std::move(connection)) {}
  struct TKey {
    const void* Locks; // the table's TPgRecordLocks
    std::uint64_t Key;
    TKeyedMutex::TLock Local;
  };
  bool Holds(const void* locks, std::uint64_t key) const {
    return std::any_of(Keys.begin(), Keys.end(),
                       [&](const TKey& held) { return held.Locks == locks && held.Key == key; });
  }

  const TPgDatabase* const Database;
  std::optional<pg::TPgPool::TLease> Connection;
  std::vector<TKey> Keys;
  int Locks = 0; // TLock objects of the section not yet released
  bool Open = true;
  bool Wrote = false; // a write statement ran in the section
  std::vector<std::function<void(bool)>> AfterCommit;
};

// The sections of this thread, one per database at most. A section is found here by its thread's
// statements and nested locks; it leaves at its end.
thread_local std::vector<std::shared_ptr<TSection>> ThreadSections;

// The change counter as this thread read it right after the COMMIT of its last locked section on
// a database, in the same round trip; forgotten when the thread writes outside a section, or once
// ChangeCount answered it. A call that ends with a locked section (the common case) then answers
// its "Server-InternalState" without another round trip.
struct TThreadChangeCount {
  const TPgDatabase* Database = nullptr;
  std::uint64_t Count = 0;
};
thread_local TThreadChangeCount ThreadChangeCount;

std::shared_ptr<TSection> CurrentSection(const TPgDatabase& database) {
  for (const auto& section : ThreadSections)
    if (section->Database == &database && section->Open)
      return section;
  return nullptr;
}

// Ends a section whose last lock went: COMMIT, then the in-process locks. A COMMIT that does not
// succeed (the connection broke, or the transaction had failed) loses the section's writes; the
// call learns it from its commit scope (commit_scope.h), which then throws, or else stderr does.
// A connection found broken by one of the section's statements is not committed: that statement
// threw already. A section that wrote nothing loses nothing: its failed COMMIT is not reported.
void EndSection(TSection& section, pg::TPgHealth& health) {
  section.Open = false;
  std::erase_if(ThreadSections, [&](const auto& entry) { return entry.get() == &section; });
  std::exception_ptr failure;
  bool committed = false;
  pg::TPgConnection& connection = **section.Connection;
  if (connection.Healthy()) {
    try {
      const std::vector<pg::TPgResult> results =
          connection.ExecAll({{"COMMIT", {}, false}, {KChangeCountSql, {}}});
      committed = results[0].Tag() == "COMMIT";
      ThreadChangeCount = {section.Database, static_cast<std::uint64_t>(results[1].Int(0, 0))};
      health.NoteUp();
      if (!committed && section.Wrote)
        throw std::runtime_error("the database rolled back the writes of a locked section after "
                                 "one of its statements failed");
    } catch (const pg::EPgUnavailable& e) {
      if (section.Wrote) {
        health.NoteDown(e.what());
        failure = std::make_exception_ptr(Unavailable());
      }
    } catch (const std::exception& e) {
      failure = std::current_exception();
    }
  }
  section.Connection.reset();
  section.Keys.clear();
  for (const auto& fn : std::exchange(section.AfterCommit, {}))
    fn(committed);
  if (!failure)
    return;
  const bool deferred = TCommitScope::Defer(
      &section, 0, true, [failure](std::uint64_t) { std::rethrow_exception(failure); });
  if (deferred)
    return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "The writes of a locked section were not committed: %s\n", e.what());
  }
}

// The locks of one table. A lock joins the thread's open section on the database, or opens one:
// the in-process lock of the key first, so that threads of one instance queue here without a
// connection each, then the advisory transaction lock of the key in the section's transaction
// (a new section sends BEGIN with it, one round trip).
class TPgRecordLocks final : public IRecordLocks {
public:
  TPgRecordLocks(const TPgDatabase& database, pg::TPgPool& pool, const std::string& table)
      : FDatabase(database), FPool(pool), FTableBits(TableLockBits(table)) {}

  TLock Lock(std::uint64_t key) override {
    std::shared_ptr<TSection> section = CurrentSection(FDatabase);
    if (section && section->Holds(this, key)) {
      ++section->Locks;
      return MakeLock(key, std::make_unique<THeld>(std::move(section)));
    }
    TKeyedMutex::TLock local = FLocal.Lock(key);
    Guarded(FPool.Health(), [&] {
      if (section) {
        (*section->Connection)->ExecPrepared(KLockSql, {LockKey(FTableBits, key)});
        return;
      }
      pg::TPgPool::TLease connection = FPool.Acquire();
      try {
        connection->ExecAll({{"BEGIN", {}, false}, {KLockSql, {LockKey(FTableBits, key)}}});
      } catch (const pg::EPgStatementError&) {
        // The connection goes back to the pool: not inside the failed transaction.
        connection->Exec("ROLLBACK");
        throw;
      }
      section = std::make_shared<TSection>(&FDatabase, std::move(connection));
      // A section whose last lock was released on another thread stays behind here: gone now.
      std::erase_if(ThreadSections, [](const auto& entry) { return !entry->Open; });
      ThreadSections.push_back(section);
    });
    section->Keys.push_back({this, key, std::move(local)});
    ++section->Locks;
    return MakeLock(key, std::make_unique<THeld>(std::move(section)));
  }

private:
  struct THeld : THold {
    explicit THeld(std::shared_ptr<TSection> section) : Section(std::move(section)) {}
    std::shared_ptr<TSection> Section;
  };

  void Release(std::uint64_t, std::unique_ptr<THold> hold) noexcept override {
    TSection& section = *static_cast<THeld&>(*hold).Section;
    if (--section.Locks == 0)
      EndSection(section, FPool.Health());
  }

  const TPgDatabase& FDatabase;
  pg::TPgPool& FPool;
  const std::uint64_t FTableBits;
  TKeyedMutex FLocal;
};

using TAccess = TPgDatabase::TAccess;

struct TPgTable {
  std::string Name;
  std::vector<std::string> IndexedMembers;
  std::string Insert;
  std::string Update;
  std::string Delete;
  std::string Get;
  std::string List;
  std::vector<std::string> FindBy; // one per indexed member
  std::unique_ptr<TPgRecordLocks> Locks;
};

} // namespace

TPgDatabase::TPgDatabase(pg::TPgConnectInfo info, std::size_t connections,
                         std::size_t lockConnections)
    : Health(std::make_shared<pg::TPgHealth>(info.Describe())), Queries(info, connections, Health),
      Locks(info, lockConnections, Health) {}

void TPgDatabase::RunWith(TAccess access, bool alone,
                          const std::function<void(pg::TPgConnection&, bool)>& fn) {
  if (const std::shared_ptr<TSection> section = alone ? nullptr : CurrentSection(*this)) {
    section->Wrote = section->Wrote || access == TAccess::Write;
    Guarded(*Health, [&] { fn(**section->Connection, true); });
    return;
  }
  Guarded(*Health, [&] {
    auto lease = Queries.Acquire();
    fn(*lease, false);
  });
}

void TPgDatabase::AfterCommit(std::function<void(bool)> fn) {
  if (const std::shared_ptr<TSection> section = CurrentSection(*this))
    section->AfterCommit.push_back(std::move(fn));
  else
    fn(true);
}

struct TPgObjectStore::TImpl {
  std::shared_ptr<TPgDatabase> Database;
  std::string Counter;        // the sequence its writes draw their change numbers from
  std::string ChangeCountSql; // reads it
  bool SharedCounter = false; // the one whose value a locked section's COMMIT reads
  std::vector<TPgTable> Tables;
  mutable std::atomic<std::uint64_t> LastChangeCount{0};

  const TPgTable& FindTable(std::string_view name) const {
    for (const TPgTable& table : Tables)
      if (table.Name == name)
        return table;
    throw std::out_of_range("Unknown store table " + std::string(name));
  }

  void MakeSchema();

  template <class TFn> auto WithConnection(TAccess access, TFn&& fn) const {
    return Database->Run(access, [&](pg::TPgConnection& connection, bool inSection) {
      // A write outside a section moves the counter past what the last section's COMMIT read.
      if (access == TAccess::Write && !inSection && SharedCounter &&
          ThreadChangeCount.Database == Database.get())
        ThreadChangeCount = {};
      return fn(connection);
    });
  }
  template <class TFn> auto WithConnection(TFn&& fn) const {
    return WithConnection(TAccess::Read, std::forward<TFn>(fn));
  }
};

void TPgObjectStore::TImpl::MakeSchema() {
  Database->RunAlone([&](pg::TPgConnection& connection) {
    pg::TPgTransaction transaction(connection);
    connection.Exec("SELECT pg_advisory_xact_lock($1::bigint)", {KSchemaLockKey});
    connection.Exec("CREATE TABLE IF NOT EXISTS scrivana_schema (version integer NOT NULL)");
    const pg::TPgResult version = connection.Exec("SELECT max(version) FROM scrivana_schema");
    if (version.IsNull(0, 0)) {
      connection.Exec("INSERT INTO scrivana_schema (version) VALUES ($1::integer)",
                      {std::to_string(KSchemaVersion)});
    } else if (version.Int(0, 0) > KSchemaVersion) {
      throw std::runtime_error("the database holds store schema version " +
                               std::string(version.Text(0, 0)) + ", newer than this program's " +
                               std::to_string(KSchemaVersion));
    }
    connection.Exec(("CREATE SEQUENCE IF NOT EXISTS " + Counter).c_str());
    for (const TPgTable& table : Tables) {
      connection.Exec(("CREATE SEQUENCE IF NOT EXISTS " + Quoted(table.Name + "_ids")).c_str());
      std::string create = "CREATE TABLE IF NOT EXISTS " + Quoted(table.Name) +
                           " (id bigint PRIMARY KEY, version bigint NOT NULL, fields text NOT NULL";
      for (const std::string& member : table.IndexedMembers)
        create += ", " + Quoted("key_" + member) + " text";
      create += ")";
      connection.Exec(create.c_str());
      for (const std::string& member : table.IndexedMembers)
        connection.Exec(("CREATE INDEX IF NOT EXISTS " + Quoted(table.Name + "_" + member) +
                         " ON " + Quoted(table.Name) + " (" + Quoted("key_" + member) + ", id)")
                            .c_str());
    }
    transaction.Commit();
  });
}

TPgObjectStore::TPgObjectStore(std::vector<TTableDef> tables, std::shared_ptr<TPgDatabase> database,
                               std::string changeCounter)
    : FImpl(std::make_unique<TImpl>()) {
  CheckName(changeCounter);
  FImpl->Database = std::move(database);
  FImpl->SharedCounter = changeCounter == KSharedCounter;
  FImpl->ChangeCountSql =
      "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM " + changeCounter;
  FImpl->Counter = std::move(changeCounter);
  for (TTableDef& def : tables) {
    CheckName(def.Name);
    for (const std::string& member : def.IndexedMembers)
      CheckName(member);
    TPgTable table;
    table.Name = def.Name;
    table.IndexedMembers = def.IndexedMembers;
    const std::string name = Quoted(def.Name);
    std::string keyColumns;
    std::string keyValues;
    std::string keySets;
    for (std::size_t i = 0; i < def.IndexedMembers.size(); ++i) {
      const std::string column = Quoted("key_" + def.IndexedMembers[i]);
      keyColumns += ", " + column;
      keyValues += ", $" + std::to_string(i + 2);
      keySets += ", " + column + " = $" + std::to_string(i + 3);
      table.FindBy.push_back("SELECT id, fields FROM " + name + " WHERE " + column +
                             " = $1 ORDER BY id LIMIT 1");
    }
    table.Insert = "INSERT INTO " + name + " (id, version, fields" + keyColumns +
                   ") VALUES (nextval('" + Quoted(def.Name + "_ids") + "'), nextval('" +
                   FImpl->Counter + "'), $1" + keyValues + ") RETURNING id";
    table.Update = "UPDATE " + name + " SET version = nextval('" + FImpl->Counter +
                   "'), fields = $2" + keySets + " WHERE id = $1::bigint";
    // The change number is drawn only for the row found by its ID.
    table.Delete =
        "DELETE FROM " + name + " WHERE id = $1::bigint AND nextval('" + FImpl->Counter + "') > 0";
    table.Get = "SELECT fields FROM " + name + " WHERE id = $1::bigint";
    table.List = "SELECT id, fields FROM " + name + " ORDER BY id";
    table.Locks =
        std::make_unique<TPgRecordLocks>(*FImpl->Database, FImpl->Database->Locks, def.Name);
    FImpl->Tables.push_back(std::move(table));
  }
  FImpl->MakeSchema();
}

TPgObjectStore::~TPgObjectStore() = default;

namespace {

// The parameters of an insert ($1 fields, then the keys) or an update ($1 ID, $2 fields, keys).
TParams WriteParams(std::optional<TStoreId> id, TRecord& fields, const TPgTable& table) {
  TParams params;
  if (id)
    params.emplace_back(std::to_string(*id));
  params.emplace_back(FieldsText(fields));
  for (auto& key : IndexKeys(fields, table.IndexedMembers))
    params.push_back(std::move(key));
  return params;
}

TRecord ParseFields(std::string_view text) {
  return TRecord::parse(text.begin(), text.end());
}

} // namespace

TStoreId TPgObjectStore::Add(std::string_view tableName, TRecord fields) {
  const TPgTable& table = FImpl->FindTable(tableName);
  const TParams params = WriteParams(std::nullopt, fields, table);
  return FImpl->WithConnection(TAccess::Write, [&](pg::TPgConnection& connection) {
    return connection.ExecPrepared(table.Insert.c_str(), params).Int(0, 0);
  });
}

std::optional<TRecord> TPgObjectStore::Get(std::string_view tableName, TStoreId id) const {
  const TPgTable& table = FImpl->FindTable(tableName);
  return FImpl->WithConnection([&](pg::TPgConnection& connection) -> std::optional<TRecord> {
    const pg::TPgResult result = connection.ExecPrepared(table.Get.c_str(), {std::to_string(id)});
    if (result.Rows() == 0)
      return std::nullopt;
    return ParseFields(result.Text(0, 0));
  });
}

bool TPgObjectStore::Update(std::string_view tableName, TStoreId id, TRecord fields) {
  const TPgTable& table = FImpl->FindTable(tableName);
  const TParams params = WriteParams(id, fields, table);
  return FImpl->WithConnection(TAccess::Write, [&](pg::TPgConnection& connection) {
    return connection.ExecPrepared(table.Update.c_str(), params).Affected() == 1;
  });
}

bool TPgObjectStore::Delete(std::string_view tableName, TStoreId id) {
  const TPgTable& table = FImpl->FindTable(tableName);
  return FImpl->WithConnection(TAccess::Write, [&](pg::TPgConnection& connection) {
    return connection.ExecPrepared(table.Delete.c_str(), {std::to_string(id)}).Affected() == 1;
  });
}

std::optional<std::vector<TStoreId>> TPgObjectStore::Put(std::vector<TPut> puts) {
  struct TPrepared {
    const TPgTable* Table;
    bool Add;
    TParams Params;
  };
  std::vector<TPrepared> prepared;
  prepared.reserve(puts.size());
  for (TPut& put : puts) {
    const TPgTable& table = FImpl->FindTable(put.Table);
    const bool add = put.Id == 0;
    prepared.push_back(
        {&table, add, WriteParams(add ? std::nullopt : std::optional(put.Id), put.Fields, table)});
  }
  if (prepared.empty())
    return std::vector<TStoreId>();
  // One round trip for the batch: in a locked section behind a savepoint (so that a refused batch
  // leaves the section's other writes), else in a transaction of its own, committed after.
  const bool inSection = CurrentSection(*FImpl->Database) != nullptr;
  std::vector<pg::TPgStatement> statements;
  statements.reserve(prepared.size() + 1);
  statements.push_back({inSection ? KPutSavepoint : "BEGIN", {}, false});
  for (const TPrepared& put : prepared)
    statements.push_back(
        {put.Add ? put.Table->Insert.c_str() : put.Table->Update.c_str(), put.Params});
  return FImpl->WithConnection(
      TAccess::Write, [&](pg::TPgConnection& connection) -> std::optional<std::vector<TStoreId>> {
        std::optional<pg::TPgTransaction> transaction;
        if (!inSection)
          transaction.emplace(connection, pg::TPgTransaction::Begun);
        std::vector<pg::TPgResult> results;
        try {
          results = connection.ExecAll(statements);
        } catch (const pg::EPgStatementError&) {
          if (inSection)
            connection.Exec(KPutRollback);
          throw;
        }
        std::vector<TStoreId> ids;
        for (std::size_t i = 0; i < prepared.size(); ++i) {
          const pg::TPgResult& result = results[i + 1];
          if (prepared[i].Add) {
            ids.push_back(result.Int(0, 0));
          } else if (result.Affected() == 1) {
            ids.push_back(std::stoll(*prepared[i].Params.front()));
          } else {
            if (inSection)
              connection.Exec(KPutRollback);
            return std::nullopt;
          }
        }
        if (transaction)
          transaction->Commit();
        return ids;
      });
}

std::optional<TStoredRecord> TPgObjectStore::FindFirst(std::string_view tableName,
                                                       std::string_view member,
                                                       const nlohmann::json& value) const {
  const TPgTable& table = FImpl->FindTable(tableName);
  const std::string key = IndexKey(value);
  const auto indexed = std::find(table.IndexedMembers.begin(), table.IndexedMembers.end(), member);
  if (indexed == table.IndexedMembers.end()) {
    const std::string memberName(member);
    for (TStoredRecord& record : List(tableName)) {
      const auto found = record.Fields.find(memberName);
      if (found != record.Fields.end() && IndexKey(*found) == key)
        return std::move(record);
    }
    return std::nullopt;
  }
  const std::string& sql =
      table.FindBy[static_cast<std::size_t>(indexed - table.IndexedMembers.begin())];
  return FImpl->WithConnection([&](pg::TPgConnection& connection) -> std::optional<TStoredRecord> {
    const pg::TPgResult result = connection.ExecPrepared(sql.c_str(), {key});
    if (result.Rows() == 0)
      return std::nullopt;
    return TStoredRecord{result.Int(0, 0), ParseFields(result.Text(0, 1))};
  });
}

std::vector<TStoredRecord> TPgObjectStore::List(std::string_view tableName) const {
  const TPgTable& table = FImpl->FindTable(tableName);
  return FImpl->WithConnection([&](pg::TPgConnection& connection) {
    const pg::TPgResult result = connection.ExecPrepared(table.List.c_str());
    std::vector<TStoredRecord> records;
    records.reserve(static_cast<std::size_t>(result.Rows()));
    for (int row = 0; row < result.Rows(); ++row)
      records.push_back(TStoredRecord{result.Int(row, 0), ParseFields(result.Text(row, 1))});
    return records;
  });
}

std::uint64_t TPgObjectStore::ChangeCount() const {
  if (FImpl->SharedCounter && ThreadChangeCount.Database == FImpl->Database.get()) {
    const std::uint64_t count = std::exchange(ThreadChangeCount, {}).Count;
    // Never below what another thread of the process answered since.
    std::uint64_t last = FImpl->LastChangeCount.load();
    while (last < count && !FImpl->LastChangeCount.compare_exchange_weak(last, count)) {
    }
    return std::max(last, count);
  }
  try {
    const std::uint64_t count = FImpl->WithConnection([&](pg::TPgConnection& connection) {
      return static_cast<std::uint64_t>(
          connection.ExecPrepared(FImpl->ChangeCountSql.c_str()).Int(0, 0));
    });
    FImpl->LastChangeCount.store(count);
    return count;
  } catch (const std::exception&) {
    return FImpl->LastChangeCount.load();
  }
}

IRecordLocks& TPgObjectStore::RecordLocks(std::string_view tableName) const {
  return *FImpl->FindTable(tableName).Locks;
}

} // namespace scrivana::store
