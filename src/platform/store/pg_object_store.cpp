#include "platform/store/pg_object_store.h"

#include "platform/store/keyed_mutex.h"
#include "platform/store/store_errors.h"
#include "platform/store/store_record.h"

#include <algorithm>
#include <atomic>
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

// A table's fixed number for its advisory locks: FNV-1a of its name, as the int4 the server takes.
std::string TableLockNumber(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : name) {
    hash ^= c;
    hash *= 16777619u;
  }
  return std::to_string(static_cast<std::int32_t>(hash));
}

std::string LowBits(std::uint64_t key) {
  return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(key)));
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
    throw EStoreUnavailable("The database does not answer; try again in a few seconds",
                            TPgObjectStore::RetryAfterSeconds);
  } catch (const pg::EPgStatementError& e) {
    throw std::runtime_error("the database refused a store statement: " + std::string(e.what()));
  }
}

// Runs fn with a connection of the pool, as Guarded.
template <class TFn> auto Run(pg::TPgPool& pool, TFn&& fn) {
  return Guarded(pool.Health(), [&] {
    auto lease = pool.Acquire();
    return fn(*lease);
  });
}

// The locks of one table: the in-process lock of the key first, so that threads of one instance
// queue here without a connection each, then the advisory lock on a connection of the lock pool.
class TPgRecordLocks final : public IRecordLocks {
public:
  TPgRecordLocks(pg::TPgPool& pool, const std::string& table)
      : FPool(pool), FTableNumber(TableLockNumber(table)) {}

  TLock Lock(std::uint64_t key) override {
    TKeyedMutex::TLock local = FLocal.Lock(key);
    return Guarded(FPool.Health(), [&] {
      pg::TPgPool::TLease connection = FPool.Acquire();
      connection->Exec("SELECT pg_advisory_lock($1::integer, $2::integer)",
                       {FTableNumber, LowBits(key)});
      return MakeLock(key, std::make_unique<THeld>(std::move(local), std::move(connection)));
    });
  }

private:
  struct THeld : THold {
    THeld(TKeyedMutex::TLock local, pg::TPgPool::TLease connection)
        : Local(std::move(local)), Connection(std::move(connection)) {}
    // Destroyed in reverse: the connection goes back (unlocked) before the local lock frees.
    TKeyedMutex::TLock Local;
    pg::TPgPool::TLease Connection;
  };

  void Release(std::uint64_t key, std::unique_ptr<THold> hold) noexcept override {
    auto& held = static_cast<THeld&>(*hold);
    try {
      held.Connection->Exec("SELECT pg_advisory_unlock($1::integer, $2::integer)",
                            {FTableNumber, LowBits(key)});
    } catch (...) {
      // A broken connection is dropped, and the server frees its locks with it.
    }
  }

  pg::TPgPool& FPool;
  const std::string FTableNumber;
  TKeyedMutex FLocal;
};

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

struct TPgObjectStore::TImpl {
  std::shared_ptr<TPgDatabase> Database;
  std::vector<TPgTable> Tables;
  mutable std::atomic<std::uint64_t> LastChangeCount{0};

  const TPgTable& FindTable(std::string_view name) const {
    for (const TPgTable& table : Tables)
      if (table.Name == name)
        return table;
    throw std::out_of_range("Unknown store table " + std::string(name));
  }

  void MakeSchema();
};

void TPgObjectStore::TImpl::MakeSchema() {
  Run(Database->Queries, [&](pg::TPgConnection& connection) {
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
    connection.Exec("CREATE SEQUENCE IF NOT EXISTS scrivana_changes");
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

TPgObjectStore::TPgObjectStore(std::vector<TTableDef> tables, std::shared_ptr<TPgDatabase> database)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Database = std::move(database);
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
                   ") VALUES (nextval('" + Quoted(def.Name + "_ids") +
                   "'), nextval('scrivana_changes'), $1" + keyValues + ") RETURNING id";
    table.Update = "UPDATE " + name + " SET version = nextval('scrivana_changes'), fields = $2" +
                   keySets + " WHERE id = $1::bigint";
    // The change number is drawn only for the row found by its ID.
    table.Delete =
        "DELETE FROM " + name + " WHERE id = $1::bigint AND nextval('scrivana_changes') > 0";
    table.Get = "SELECT fields FROM " + name + " WHERE id = $1::bigint";
    table.List = "SELECT id, fields FROM " + name + " ORDER BY id";
    table.Locks = std::make_unique<TPgRecordLocks>(FImpl->Database->Locks, def.Name);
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
  return Run(FImpl->Database->Queries, [&](pg::TPgConnection& connection) {
    return connection.Exec(table.Insert.c_str(), params).Int(0, 0);
  });
}

std::optional<TRecord> TPgObjectStore::Get(std::string_view tableName, TStoreId id) const {
  const TPgTable& table = FImpl->FindTable(tableName);
  return Run(
      FImpl->Database->Queries, [&](pg::TPgConnection& connection) -> std::optional<TRecord> {
        const pg::TPgResult result = connection.Exec(table.Get.c_str(), {std::to_string(id)});
        if (result.Rows() == 0)
          return std::nullopt;
        return ParseFields(result.Text(0, 0));
      });
}

bool TPgObjectStore::Update(std::string_view tableName, TStoreId id, TRecord fields) {
  const TPgTable& table = FImpl->FindTable(tableName);
  const TParams params = WriteParams(id, fields, table);
  return Run(FImpl->Database->Queries, [&](pg::TPgConnection& connection) {
    return connection.Exec(table.Update.c_str(), params).Affected() == 1;
  });
}

bool TPgObjectStore::Delete(std::string_view tableName, TStoreId id) {
  const TPgTable& table = FImpl->FindTable(tableName);
  return Run(FImpl->Database->Queries, [&](pg::TPgConnection& connection) {
    return connection.Exec(table.Delete.c_str(), {std::to_string(id)}).Affected() == 1;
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
  return Run(FImpl->Database->Queries,
             [&](pg::TPgConnection& connection) -> std::optional<std::vector<TStoreId>> {
               std::vector<TStoreId> ids;
               pg::TPgTransaction transaction(connection);
               for (const TPrepared& put : prepared) {
                 if (put.Add) {
                   ids.push_back(connection.Exec(put.Table->Insert.c_str(), put.Params).Int(0, 0));
                   continue;
                 }
                 if (connection.Exec(put.Table->Update.c_str(), put.Params).Affected() != 1) {
                   return std::nullopt;
                 }
                 ids.push_back(std::stoll(*put.Params.front()));
               }
               transaction.Commit();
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
  return Run(FImpl->Database->Queries,
             [&](pg::TPgConnection& connection) -> std::optional<TStoredRecord> {
               const pg::TPgResult result = connection.Exec(sql.c_str(), {key});
               if (result.Rows() == 0)
                 return std::nullopt;
               return TStoredRecord{result.Int(0, 0), ParseFields(result.Text(0, 1))};
             });
}

std::vector<TStoredRecord> TPgObjectStore::List(std::string_view tableName) const {
  const TPgTable& table = FImpl->FindTable(tableName);
  return Run(FImpl->Database->Queries, [&](pg::TPgConnection& connection) {
    const pg::TPgResult result = connection.Exec(table.List.c_str());
    std::vector<TStoredRecord> records;
    records.reserve(static_cast<std::size_t>(result.Rows()));
    for (int row = 0; row < result.Rows(); ++row)
      records.push_back(TStoredRecord{result.Int(row, 0), ParseFields(result.Text(row, 1))});
    return records;
  });
}

std::uint64_t TPgObjectStore::ChangeCount() const {
  try {
    const std::uint64_t count = Run(FImpl->Database->Queries, [](pg::TPgConnection& connection) {
      const pg::TPgResult result =
          connection.Exec("SELECT CASE WHEN is_called THEN last_value ELSE 0 END "
                          "FROM scrivana_changes");
      return static_cast<std::uint64_t>(result.Int(0, 0));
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
