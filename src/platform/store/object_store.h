#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace scrivana::store {

using TStoreId = std::int64_t;               // from 1, never reused; 0 means "no record"
using TRecord = nlohmann::ordered_json;      // the record's members, "ID" excluded

struct TStoredRecord {
  TStoreId Id = 0;
  TRecord Fields;
};

// The narrow interface every user of the store sees, so that a server-backed store can stand
// behind it later. Table names are exact ("Device"); every call is safe from any thread; reads
// hand out copies and writes replace a whole record. A write is durable when it returns.
class IObjectStore {
public:
  virtual ~IObjectStore() = default;
  // Throws std::out_of_range for an unknown table.
  virtual TStoreId Add(std::string_view table, TRecord fields) = 0;
  virtual std::optional<TRecord> Get(std::string_view table, TStoreId id) const = 0;
  // False when there is no record with that ID (nothing is written).
  virtual bool Update(std::string_view table, TStoreId id, TRecord fields) = 0;
  virtual bool Delete(std::string_view table, TStoreId id) = 0;
  // The record with the lowest ID whose member equals the value, if any.
  virtual std::optional<TStoredRecord> FindFirst(std::string_view table, std::string_view member,
                                                 const nlohmann::json& value) const = 0;
  virtual std::vector<TStoredRecord> List(std::string_view table) const = 0;
  // Grows by one per add, update or delete; feeds the "Server-InternalState" header.
  virtual std::uint64_t ChangeCount() const = 0;
};

struct TTableDef {
  std::string Name;                         // "Device": the member name in the file
  std::vector<std::string> IndexedMembers;  // members FindFirst looks up without a scan
};

}  // namespace scrivana::store
