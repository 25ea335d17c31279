#pragma once

#include "platform/store/object_store.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::store {

class IStoreFiles;

// The journal of changes beside the store file ("scrivana.json.journal"). It holds a header line,
// then one entry per change, each "<payload length> <CRC-32 in hex>\n<payload>\n", the payload
// being one JSON object: {"put":"Device","record":{"ID":1,...}} (the whole record) or
// {"delete":"Device","ID":1}. An entry is whole and intact or it is the tail of an append that a
// crash cut short; nothing follows such a tail.
//
// The header "scrivana-store-journal 2 {"Device":3,"ContentSession":8}" gives the next ID of each
// table when the journal was started, so that an ID stays used after its record was deleted and
// the journal folded into the store file. A journal of version 1 ("scrivana-store-journal 1")
// carries no next IDs and is still read.

// The next ID to give, by table name.
using TNextIds = std::map<std::string, TStoreId, std::less<>>;

// One change read back from a journal.
struct TJournalChange {
  bool Put = false; // false: a delete
  std::string Table;
  TStoreId Id = 0;
  TRecord Fields; // a put's record without its "ID"
  // Where a put's record text ({"ID":<id>,...}) stands in the journal file, when the entry holds
  // it as the writer writes it; RecordLength is 0 otherwise.
  std::size_t RecordOffset = 0;
  std::size_t RecordLength = 0;
};

// Adds one entry to `entries`, the bytes of a later Append.
void AppendPutEntry(std::string& entries, std::string_view table, std::string_view recordJson);
void AppendDeleteEntry(std::string& entries, std::string_view table, TStoreId id);

// Reads a whole journal through the file steps. Errors are std::runtime_error with a one-line
// reason: "Cannot read the store journal <path>: <why>" or "The store journal <path> is
// malformed: <what>" (no header, a header or intact entry of another shape, a table not named in
// `tables`). The header is not checked for a next ID of every table: a table without one has its
// next ID from its records.
class TJournalReader {
public:
  // A missing or empty journal reads as one without next IDs or changes.
  TJournalReader(IStoreFiles& files, std::filesystem::path path, std::vector<std::string> tables);

  // Empty for a journal of version 1.
  const TNextIds& NextIds() const { return FNextIds; }
  // The next intact change; nullopt at the end, or at the tail of an unfinished append.
  std::optional<TJournalChange> Next();
  // The bytes of an unfinished append at the end, once Next has reached them; 0 otherwise.
  std::size_t UnfinishedBytes() const { return FUnfinished; }

private:
  [[noreturn]] void ThrowMalformed(const std::string& reason) const;
  void ReadHeader();
  TJournalChange Decode(std::string_view payload, std::size_t offset) const;

  std::filesystem::path FPath;
  std::vector<std::string> FTables;
  std::string FText;
  std::size_t FOffset = 0;
  std::size_t FUnfinished = 0;
  TNextIds FNextIds;
};

// Writes the journal. A new journal is written to a temporary name beside it, holding only its
// header, and synced (Start); Install renames it over the journal, so that the store can put its
// new file in place in between. Every step throws what the file steps throw.
class TJournalWriter {
public:
  TJournalWriter(std::shared_ptr<IStoreFiles> files, std::filesystem::path path);
  ~TJournalWriter();
  TJournalWriter(const TJournalWriter&) = delete;
  TJournalWriter& operator=(const TJournalWriter&) = delete;

  // Closes the current journal first.
  void Start(const TNextIds& nextIds);
  // The name the journal Start began has until Install.
  const std::filesystem::path& StartedPath() const { return FTempPath; }
  void Install();
  // After a failed Start or Install: closes the new journal and removes its temporary name.
  void Abandon() noexcept;
  // Appends entries and syncs them. A failure closes the journal, whose end may now hold part of
  // the entries: nothing is appended after them again.
  void Append(std::string_view entries);
  // Nothing more is written through the open journal, if any.
  void Close() noexcept;

  bool IsOpen() const { return FFile >= 0; }
  // The journal's size while it is open.
  std::uint64_t Bytes() const { return FBytes; }

private:
  std::shared_ptr<IStoreFiles> FFiles;
  std::filesystem::path FPath;
  std::filesystem::path FTempPath;
  int FFile = -1;
  std::uint64_t FBytes = 0;
};

} // namespace scrivana::store
