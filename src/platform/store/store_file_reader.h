#pragma once

#include "platform/store/store_record.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace scrivana::store {

class IStoreFiles;

// One record of the store file, as the store keeps it.
struct TFileRecord {
  std::size_t Table = 0; // its position in the table definitions
  TStoreId Id = 0;
  std::string FieldsText; // its members' compact JSON text, without "ID"
  TIndexKeys Keys;
  // Where the record's text stands in the file, and whether that text is already the store's
  // compact form ({"ID":<id>, then FieldsText's members), so that it can be read back as is.
  std::size_t Offset = 0;
  std::size_t Length = 0;
  bool Compact = false;
};

// Reads the store file (an array of tables, see TObjectStore) in one pass without building a
// parsed copy of it. A record already in the compact form the store writes, "ID" first, keeps its
// own text (blanks between its members included); any other (laid out with line breaks, "ID"
// elsewhere, a member given twice) is parsed and written compact. `onRecord` is called for each
// record in file order; it returns false when the table already holds that ID. Throws
// std::runtime_error with a one-line reason when the file cannot be read ("Cannot read the store
// file <path>: <why>") or does not hold that shape ("The store file <path> is malformed: <what>");
// an error in the JSON itself is reported before one in the shape. A missing file reads as an empty
// store.
void ReadStoreFile(IStoreFiles& files, const std::filesystem::path& path,
                   const std::vector<TTableDef>& tables,
                   const std::function<bool(TFileRecord&&)>& onRecord);

} // namespace scrivana::store
