#pragma once

#include "platform/store/object_store.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How the store keeps a record: its members as compact JSON text, without "ID" (a parsed record
// costs several times its text in memory), and the index key of each member it is looked up by.
namespace scrivana::store {

// A JSON value as a store ID: a positive integer that fits one.
std::optional<TStoreId> AsStoreId(const TRecord& value);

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

// Checks a record's members for the store and returns their compact text: null counts as an
// empty object, an "ID" member is dropped. Throws std::invalid_argument for anything but an
// object, or text that is not UTF-8.
std::string FieldsText(TRecord& fields);

// The index keys of a record's members, one per indexed member, nullopt where it has none.
using TIndexKeys = std::vector<std::optional<std::string>>;
TIndexKeys IndexKeys(const TRecord& fields, const std::vector<std::string>& indexedMembers);

} // namespace scrivana::store
