/*
 * Copies records from another store into empty PostgreSQL store tables in one transaction.
 * LoadIntoEmptyPgStore locks every table, checks that each is empty, then hands each table to
 * LoadTable. LoadTable inserts the records in ID order, reads them back through the listing query
 * to compare, and advances the table's ID sequence. The shared sequence scrivana_changes gives
 * each inserted row its version and is finally raised to at least the given change count.
 */
#include "platform/store/pg_store_load.h"

#include "platform/store/store_record.h"

#include <algorithm>

namespace scrivana::store {

namespace {

// Names come from the program's table definitions, never from input, and are checked anyway.
std::string Identifier(const std::string& name) {
  // Only ASCII letters, digits and underscores pass, so a name can never close the double quotes
  // added below; an empty name is refused as well.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!plain)
    throw std::invalid_argument("the store name \"" + name +
                                "\" is not letters, digits and underscores");
  // Quoting keeps the name's case, since PostgreSQL folds unquoted names to lower case.
  return "\"" + name + "\"";
}

// The value a sequence last gave, 0 when it gave none.
std::int64_t LastGiven(pg::TPgConnection& connection, const std::string& sequence) {
  // A sequence that was never advanced has is_called false while last_value holds its start value,
  // so the CASE reports 0 for it.
  const std::string sql = "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM " + sequence;
  return connection.Exec(sql.c_str()).Int(0, 0);
}

void SetLastGiven(pg::TPgConnection& connection, const std::string& sequence, std::int64_t value) {
  // A positive value marks the sequence as called, so its next nextval gives value + 1; 0 leaves
  // it untouched.
  if (value > 0)
    connection.Exec("SELECT setval($1::regclass, $2::bigint)", {sequence, std::to_string(value)});
}

TLoadedTable LoadTable(pg::TPgConnection& connection, TLoadTable& table) {
  const std::string name = Identifier(table.Def.Name);
  std::string columns = "id, version, fields";
  // $1 is the ID and $2 the fields text, and each indexed member's key takes the next number, so
  // two indexed members give $1 to $4.
  std::string values = "$1::bigint, nextval('scrivana_changes'), $2";
  for (std::size_t i = 0; i < table.Def.IndexedMembers.size(); ++i) {
    columns += ", " + Identifier("key_" + table.Def.IndexedMembers[i]);
    values += ", $" + std::to_string(i + 3);
  }
  const std::string insert = "INSERT INTO " + name + " (" + columns + ") VALUES (" + values + ")";

  // Sorting lines the i-th record up with the i-th row of the ORDER BY id read-back below.
  std::sort(table.Records.begin(), table.Records.end(),
            [](const TStoredRecord& a, const TStoredRecord& b) { return a.Id < b.Id; });
  TLoadedTable loaded{table.Def.Name, table.Records.size(), 0, table.NextId};
  for (TStoredRecord& record : table.Records) {
    if (record.Id < 1)
      throw std::invalid_argument("a record of " + table.Def.Name + " has no positive ID");
    std::vector<std::optional<std::string>> params{std::to_string(record.Id),
                                                   FieldsText(record.Fields)};
    for (auto& key : IndexKeys(record.Fields, table.Def.IndexedMembers))
      params.push_back(std::move(key));
    connection.Exec(insert.c_str(), params);
    // Records ascend by ID, so the last record inserted leaves the highest ID.
    loaded.HighestId = record.Id;
  }

  // Read back by the statement the store lists with; FieldsText above dropped any "ID" member
  // from the given records, so both sides compare the stored members alone.
  const std::string list = "SELECT id, fields FROM " + name + " ORDER BY id";
  const pg::TPgResult result = connection.Exec(list.c_str());
  if (static_cast<std::size_t>(result.Rows()) != table.Records.size())
    throw std::runtime_error("the copy of " + table.Def.Name + " reads back " +
                             std::to_string(result.Rows()) + " records instead of " +
                             std::to_string(table.Records.size()));
  for (int row = 0; row < result.Rows(); ++row) {
    const TStoredRecord& given = table.Records[static_cast<std::size_t>(row)];
    const std::string_view text = result.Text(row, 1);
    if (result.Int(row, 0) != given.Id || TRecord::parse(text.begin(), text.end()) != given.Fields)
      throw std::runtime_error("the copy of " + table.Def.Name +
                               " does not read back equal at ID " + std::to_string(given.Id));
  }

  const std::string sequence = Identifier(table.Def.Name + "_ids");
  // Example: records up to ID 7, NextId 10 and a fresh sequence give max(7, 9, 0) = 9, so the
  // sequence next gives 10; a table without records and with NextId 1 gives 0, leaving the
  // sequence untouched.
  const std::int64_t last =
      std::max({loaded.HighestId, table.NextId - 1, LastGiven(connection, sequence)});
  SetLastGiven(connection, sequence, last);
  loaded.NextId = last + 1;
  return loaded;
}

} // namespace

std::vector<TLoadedTable> LoadIntoEmptyPgStore(pg::TPgConnection& connection,
                                               std::vector<TLoadTable> tables,
                                               std::uint64_t changeCount) {
  // Every statement below runs in this transaction, so nothing is written unless Commit is
  // reached.
  pg::TPgTransaction transaction(connection);
  // EXCLUSIVE mode lets readers on and keeps every writer out until the commit, so no instance
  // started meanwhile adds a record between the check and the copy.
  for (const TLoadTable& table : tables)
    connection.Exec(("LOCK TABLE " + Identifier(table.Def.Name) + " IN EXCLUSIVE MODE").c_str());
  // The emptiness check runs only after every table is locked, so no writer can slip in between
  // the check and the copy.
  for (const TLoadTable& table : tables) {
    const std::string any = "SELECT EXISTS (SELECT 1 FROM " + Identifier(table.Def.Name) + ")";
    // PostgreSQL gives a boolean as the text "t" or "f".
    if (connection.Exec(any.c_str()).Text(0, 0) == "t")
      throw EStoreNotEmpty("the database already holds records of " + table.Def.Name);
  }
  std::vector<TLoadedTable> loaded;
  for (TLoadTable& table : tables)
    loaded.push_back(LoadTable(connection, table));
  const auto wanted = static_cast<std::int64_t>(changeCount);
  // The inserts above have already advanced this counter, so it is only raised, never lowered.
  if (wanted > LastGiven(connection, "scrivana_changes"))
    SetLastGiven(connection, "scrivana_changes", wanted);
  transaction.Commit();
  return loaded;
}

} // namespace scrivana::store
