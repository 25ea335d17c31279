#pragma once

#include "platform/pg/pg_pool.h"
#include "platform/store/object_store.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace scrivana::store {

// The connections of one process to the database, shared by the stores it opens there: one pool
// for the statements run outside a locked section, one for the locked sections, which each hold a
// connection while they are open (so that locks never starve the statements of others). A thread
// uses at most one connection of each pool at a time, so pools as large as the number of threads
// that run calls never make a call wait for a connection.
//
// Both stores run their statements through Run, so that a thread's writes of files and records
// inside its locked section (see TPgObjectStore) share the section's transaction and commit
// together, or not at all.
struct TPgDatabase {
  explicit TPgDatabase(pg::TPgConnectInfo info, std::size_t connections = 34,
                       std::size_t lockConnections = 34);
  std::shared_ptr<pg::TPgHealth> Health;
  pg::TPgPool Queries;
  pg::TPgPool Locks;

  enum class TAccess { Read, Write };
  // Runs fn(connection, inSection) on the connection of the thread's open locked section on this
  // database (inSection true: statements run inside its transaction, which the section commits;
  // fn neither begins nor commits one), else on a connection of the query pool (fn commits what it
  // writes itself). A server that does not answer becomes EStoreUnavailable, a refused statement
  // std::runtime_error; the database's health notes either way. Answers what fn answers.
  template <class TFn> auto Run(TAccess access, TFn&& fn) {
    return Run(access, std::forward<TFn>(fn), false);
  }
  // Run on a connection of the query pool even inside a locked section: for work that must not
  // wait for the section's commit or be lost with it (schema, clean-up of what was committed).
  template <class TFn> auto RunAlone(TFn&& fn) {
    return Run(
        TAccess::Read, [&](pg::TPgConnection& connection, bool) { return fn(connection); }, true);
  }
  // Runs fn(committed) once the thread's open locked section on this database has ended, with
  // whether its COMMIT succeeded; at once with true when there is none. fn must not throw.
  void AfterCommit(std::function<void(bool)> fn);

private:
  template <class TFn> auto Run(TAccess access, TFn&& fn, bool alone) {
    using TResult = decltype(fn(std::declval<pg::TPgConnection&>(), false));
    if constexpr (std::is_void_v<TResult>) {
      RunWith(access, alone,
              [&](pg::TPgConnection& connection, bool inSection) { fn(connection, inSection); });
    } else {
      std::optional<TResult> result;
      RunWith(access, alone, [&](pg::TPgConnection& connection, bool inSection) {
        result.emplace(fn(connection, inSection));
      });
      return std::move(*result);
    }
  }
  void RunWith(TAccess access, bool alone, const std::function<void(pg::TPgConnection&, bool)>& fn);
};

// The object store on PostgreSQL, for several service instances on one database. Each store table
// is a table of its own named exactly as the store table ("Device"):
//   id      bigint primary key, from the sequence "<table>_ids", so never given twice, also after
//           a failed add, a restart or a delete
//   version bigint, the change number of the record's last write
//   fields  text, the record's members as compact JSON without "ID", in the order they were put
//   "key_<member>" text, one per indexed member: its index key (store_record.h), indexed with
//           the ID, so FindFirst on it is one index lookup and compares as the file store does
// The change counter is the sequence "scrivana_changes" (or the one the store was made with),
// drawn by every write in the write's own statement; the table "scrivana_schema" holds the schema's
// version. The schema is made at start when absent, under a transaction-scoped advisory lock so
// that instances starting together take turns; a database whose schema is newer than this program's
// is refused.
//
// Every write outside a locked section is one statement or, for a batch Put, one transaction,
// acknowledged only once the server answered its commit. When the server cannot be reached a call
// throws EStoreUnavailable (the database's health notes it on stderr once, and again once it
// answers); the pools reconnect by themselves. Statements are prepared once per connection, and
// a batch is sent in one round trip.
//
// RecordLocks hand out locks that hold across every instance on the database. A thread's first
// lock opens its locked section: a transaction on a connection of the lock pool that begins with
// the key's pg_advisory_xact_lock (the key's whole 64 bits, the table's number folded into the
// top 16). Every statement the thread runs on the database until its last lock is released runs
// in that transaction: reads under the lock, and writes, which are thus committed together when
// the last lock goes (its COMMIT releases the advisory locks). Locks taken inside an open section
// join it and are held, also in the process, until the section ends; a key the section already
// holds is taken again at once. So a thread that released a lock while it still holds another
// must not then take a lock that comes before it in the lock order.
//
// When the connection breaks while a section is open (the server restarted, or the instance lost
// it), the advisory locks are gone, and so are the section's uncommitted writes: the next
// statement in the section throws EStoreUnavailable, and so does nothing else in it. A COMMIT
// that fails after writes is reported to the thread's commit scope (commit_scope.h), whose
// Commit then throws EStoreUnavailable, so the call is answered 503 and nothing of the section
// was acknowledged; without a scope the failure goes to stderr. A section that only read loses
// nothing. A process that dies loses its connections, and the server frees their locks.
class TPgObjectStore final : public IObjectStore {
public:
  // Creates or checks the schema. Throws EStoreUnavailable when the database cannot be reached,
  // std::runtime_error with a one-line reason when it refuses the schema, std::invalid_argument
  // for a table or member name that is not letters, digits and underscores.
  // changeCounter names the sequence its writes draw from: another than the records' one keeps
  // its writes (the audit trail) out of the records' change counter, as a store file of its own
  // does on the file store.
  TPgObjectStore(std::vector<TTableDef> tables, std::shared_ptr<TPgDatabase> database,
                 std::string changeCounter = "scrivana_changes");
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
  // The counter read in the round trip of the COMMIT of the thread's last locked section, once,
  // when the thread wrote nothing outside a section since (a call's answer right after its locked
  // work); else read anew.
  std::uint64_t ChangeCount() const override;
  IRecordLocks& RecordLocks(std::string_view table) const override;

  // Seconds a client is asked to wait when the database does not answer.
  static constexpr unsigned RetryAfterSeconds = 5;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace scrivana::store
