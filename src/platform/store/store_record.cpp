/*
 * Converts JSON values to store IDs, checks a record and gives its compact text without "ID", and
 * finds the index key of each member that a table is looked up by.
 */
#include "platform/store/store_record.h"

#include <limits>
#include <stdexcept>

namespace scrivana::store {

namespace {

constexpr std::string_view KIdMember = "ID";

} // namespace

std::optional<TStoreId> AsStoreId(const TRecord& value) {
  if (!value.is_number_integer())
    return std::nullopt;
  // An unsigned value above the largest TStoreId is refused before get<TStoreId> converts it.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<TStoreId>::max()))
    return std::nullopt;
  const TStoreId id = value.get<TStoreId>();
  // Zero and negative numbers are refused.
  if (id <= 0)
    return std::nullopt;
  return id;
}

// fields is changed in place: null becomes {} and "ID" is erased, both before the dump.
std::string FieldsText(TRecord& fields) {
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

TIndexKeys IndexKeys(const TRecord& fields, const std::vector<std::string>& indexedMembers) {
  // Keys line up with indexedMembers by position; a missing member leaves its slot nullopt.
  TIndexKeys keys(indexedMembers.size());
  for (std::size_t i = 0; i < indexedMembers.size(); ++i) {
    const auto member = fields.find(indexedMembers[i]);
    if (member != fields.end())
      keys[i] = IndexKey(*member);
  }
  return keys;
}

} // namespace scrivana::store
