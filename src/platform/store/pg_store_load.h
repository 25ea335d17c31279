#pragma once

#include "platform/pg/pg_connection.h"
#include "platform/store/object_store.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivana::store {

// The store tables of the database already hold records: a load writes nothing there.
class EStoreNotEmpty : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One table's records as another store holds them, with their IDs.
struct TLoadTable {
  TTableDef Def;                      // a table of the PostgreSQL store's schema
  std::vector<TStoredRecord> Records; // IDs from 1, each once
  TStoreId NextId = 1;                // the next ID the other store would have given
};

// What a load wrote into one table.
struct TLoadedTable {
  std::string Name;
  std::size_t Records = 0;
  TStoreId HighestId = 0; // 0 for a table without records
  TStoreId NextId = 1;    // the next ID the table's sequence gives
};

// Loads records with the IDs they hold elsewhere into the tables of a PostgreSQL store whose
// schema exists (TPgObjectStore made it) and whose tables hold no record yet, in one transaction
// on `connection`:
// - the tables are locked against writers, and a table that holds a record fails the load with
//   EStoreNotEmpty naming it;
// - each record is inserted with its ID and a change number of its own, and its index keys;
// - each record is read back and compared with what was given; a difference throws
//   std::runtime_error naming the table and the ID;
// - each table's ID sequence then gives the greater of NextId and the highest ID plus one (never
//   less than it gave before), and the change counter stands at least at changeCount.
// Nothing is written unless every step succeeds. Throws pg::EPgUnavailable or
// pg::EPgStatementError as the connection does, std::invalid_argument for a name that is not
// letters, digits and underscores or a record that is not a JSON object of UTF-8 text.
std::vector<TLoadedTable> LoadIntoEmptyPgStore(pg::TPgConnection& connection,
                                               std::vector<TLoadTable> tables,
                                               std::uint64_t changeCount);

} // namespace scrivana::store
