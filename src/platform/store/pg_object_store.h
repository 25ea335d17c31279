#pragma once

#include "platform/pg/pg_pool.h"
#include "platform/store/object_store.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace scrivana::store {

// The connections of one process to the database, shared by the stores it opens there: one pool
// for the store's statements, one for the record locks, which each hold a connection while they
// are held (so that locks never starve the statements their holders run).
struct TPgDatabase {
  explicit TPgDatabase(pg::TPgConnectInfo info, std::size_t connections = 24,
                       std::size_t lockConnections = 80);
  std::shared_ptr<pg::TPgHealth> Health;
  pg::TPgPool Queries;
  pg::TPgPool Locks;
};

// The object store on PostgreSQL, for several service instances on one database. Each store table
// is a table of its own named exactly as the store table ("Device"):
//   id      bigint primary key, from the sequence "<table>_ids", so never given twice, also after
//           a failed add, a restart or a delete
//   version bigint, the change number of the record's last write
//   fields  text, the record's members as compact JSON without "ID", in the order they were put
//   "key_<member>" text, one per indexed member: its index key (store_record.h), indexed with
//           the ID, so FindFirst on it is one index lookup and compares as the file store does
// The change counter is the sequence "scrivana_changes", drawn by every write in the write's own
// statement; the table "scrivana_schema" holds the schema's version. The schema is made at
// start when absent, under a transaction-scoped advisory lock so that instances starting together
// take turns; a database whose schema is newer than this program's is refused.
//
// Every write is one statement or, for a batch Put, one transaction, acknowledged only once the
// server answered its commit. When the server cannot be reached a call throws EStoreUnavailable
// (the database's health notes it on stderr once, and again once it answers); the pools reconnect
// by themselves.
//
// RecordLocks hand out locks that hold across every instance on the database: a lock first takes
// the in-process lock of its key, then a connection of the lock pool that holds
// pg_advisory_lock(<table number>, <key's low 32 bits>) until the lock is released. A process that
// dies loses its connections, and the server frees their locks. Keys that share their low 32 bits
// share a lock (a wider lock, never a missing one).
class TPgObjectStore final : public IObjectStore {
public:
  // Creates or checks the schema. Throws EStoreUnavailable when the database cannot be reached,
  // std::runtime_error with a one-line reason when it refuses the schema, std::invalid_argument
  // for a table or member name that is not letters, digits and underscores.
  TPgObjectStore(std::vector<TTableDef> tables, std::shared_ptr<TPgDatabase> database);
  ~TPgObjectStore() override;
  TPgObjectStore(const TPgObjectStore&) = delete;
  TPgObjectStore& operator=(const TPgObjectStore&) = delete;

  // The file store's rules for fields (store_record.h) and for Put's batch.
  TStoreId Add(std::string_view table, TRecord fields) override;
  std::optional<TRecord> Get(std::string_view table, TStoreId id) const override;
  bool Update(std::string_view table, TStoreId id, TRecord fields) override;
  bool Delete(std::string_view table, TStoreId id) override;
  std::optional<std::vector<TStoreId>> Put(std::vector<TPut> puts) override;
  std::optional<TStoredRecord> FindFirst(std::string_view table, std::string_view member,
                                         const nlohmann::json& value) const override;
  std::vector<TStoredRecord> List(std::string_view table) const override;
  std::uint64_t ChangeCount() const override;
  IRecordLocks& RecordLocks(std::string_view table) const override;

  // Seconds a client is asked to wait when the database does not answer.
  static constexpr unsigned RetryAfterSeconds = 5;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace scrivana::store
