/*
 * Writes and reads the store journal. AppendPutEntry and AppendDeleteEntry frame each change with
 * its length and CRC-32 into a buffer, and TJournalWriter::Append writes and syncs that buffer.
 * TJournalReader loads the whole file and checks its header; Next then walks the entries from
 * FOffset and stops at the first whose framing or checksum fails, counting every byte from there
 * as unfinished. Decode turns an intact payload into a TJournalChange and throws for one of the
 * wrong shape. The writer begins each journal under a ".tmp" name holding only the header, and
 * Install renames it over the journal.
 */
#include "platform/store/store_journal.h"

#include "platform/store/store_files.h"
#include "platform/store/store_record.h"

#include <algorithm>
#include <boost/crc.hpp>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace scrivana::store {

namespace {

constexpr std::string_view KHeaderName = "scrivana-store-journal";
constexpr std::string_view KVersion1 = " 1";
constexpr std::string_view KVersion2 = " 2 ";
constexpr std::string_view KTempSuffix = ".tmp";
// The longest entry head: decimal length, a blank, eight hex digits, a line feed.
constexpr std::size_t KMaxEntryHead = 32;

// crc_32_type is Boost's standard CRC-32, so the checksum must be computed this same way when a
// journal is read back.
std::uint32_t Crc32(std::string_view bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

void AppendEntry(std::string& entries, std::string_view payload) {
  char head[KMaxEntryHead];
  // "%08x" pads the CRC to the eight hex digits that Next demands. A 27-byte payload with CRC
  // 0x1a2b gets the head "27 00001a2b\n".
  const int length = std::snprintf(head, sizeof head, "%zu %08x\n", payload.size(),
                                   static_cast<unsigned>(Crc32(payload)));
  entries.append(head, static_cast<std::size_t>(length));
  entries.append(payload);
  // The line feed after the payload lets Next check that an entry ended where its length said.
  entries += '\n';
}

// nullopt when "ID" is missing or is not a positive integer that fits a TStoreId.
std::optional<TStoreId> RecordId(const TRecord& object) {
  const auto member = object.find("ID");
  return member == object.end() ? std::nullopt : AsStoreId(*member);
}

// The table name is written as a JSON string, quoted and escaped: Device becomes "Device" with its
// quotes.
std::string TableText(std::string_view table) {
  return nlohmann::json(std::string(table)).dump();
}

// A put's payload up to its record: {"put":<table>,"record":
std::string PutPrefix(std::string_view table) {
  // The writer and Decode share this prefix, so Decode can find a record's bytes by comparing them
  // byte for byte.
  return "{\"put\":" + TableText(table) + ",\"record\":";
}

} // namespace

// recordJson goes in verbatim, without parsing. Decode reports where the record stands only if
// this text begins with {"ID":.
void AppendPutEntry(std::string& entries, std::string_view table, std::string_view recordJson) {
  std::string payload = PutPrefix(table);
  payload.reserve(payload.size() + recordJson.size() + 1);
  payload.append(recordJson);
  payload += '}';
  AppendEntry(entries, payload);
}

void AppendDeleteEntry(std::string& entries, std::string_view table, TStoreId id) {
  AppendEntry(entries, "{\"delete\":" + TableText(table) + ",\"ID\":" + std::to_string(id) + "}");
}

TJournalReader::TJournalReader(IStoreFiles& files, std::filesystem::path path,
                               std::vector<std::string> tables)
    : FPath(std::move(path)), FTables(std::move(tables)) {
  std::optional<std::string> text;
  try {
    text = files.Read(FPath);
  } catch (const std::system_error& e) {
    throw std::runtime_error("Cannot read the store journal " + FPath.string() + ": " +
                             e.code().message());
  }
  // For a missing or empty journal FText stays empty, so the first Next returns nullopt.
  if (!text || text->empty())
    return;
  FText = std::move(*text);
  ReadHeader();
}

void TJournalReader::ThrowMalformed(const std::string& reason) const {
  throw std::runtime_error("The store journal " + FPath.string() + " is malformed: " + reason);
}

void TJournalReader::ReadHeader() {
  const std::size_t lineEnd = FText.find('\n');
  std::string_view line = std::string_view(FText).substr(0, lineEnd);
  // The header must be a whole line: text with no line feed is malformed even when it starts with
  // the right name.
  if (lineEnd == std::string::npos || !line.starts_with(KHeaderName))
    ThrowMalformed("it does not start with a \"" + std::string(KHeaderName) + "\" header");
  FOffset = lineEnd + 1;
  line.remove_prefix(KHeaderName.size());
  // Version 1 must match exactly, so "scrivana-store-journal 10" falls through and fails the
  // version-2 test.
  if (line == KVersion1)
    return;
  if (!line.starts_with(KVersion2))
    ThrowMalformed("its header is not of version 1 or 2");
  TRecord nextIds;
  try {
    nextIds = TRecord::parse(line.substr(KVersion2.size()));
  } catch (const nlohmann::json::exception&) {
    // A parse error becomes null, so bad JSON and a non-object fail with the same message.
    nextIds = nullptr;
  }
  if (!nextIds.is_object())
    ThrowMalformed("its header does not hold the next ID of each table");
  // Tables missing from the header simply get no next ID, but every table that is named must be
  // known and carry a positive ID.
  for (const auto& [table, next] : nextIds.items()) {
    if (std::find(FTables.begin(), FTables.end(), table) == FTables.end())
      ThrowMalformed("unknown table \"" + table + "\"");
    const std::optional<TStoreId> id = AsStoreId(next);
    if (!id)
      ThrowMalformed("its header does not hold the next ID of each table");
    FNextIds[table] = *id;
  }
}

std::optional<TJournalChange> TJournalReader::Next() {
  if (FOffset >= FText.size())
    return std::nullopt;
  const std::string_view rest = std::string_view(FText).substr(FOffset);
  // Records the remaining bytes as unfinished and moves FOffset to the end, so every later call
  // returns nullopt.
  const auto unfinished = [&]() -> std::optional<TJournalChange> {
    FUnfinished = rest.size();
    FOffset = FText.size();
    return std::nullopt;
  };
  // The search for the line feed covers only KMaxEntryHead bytes, so a garbled head does not scan
  // the rest of the file.
  const std::size_t lineEnd = rest.substr(0, KMaxEntryHead).find('\n');
  if (lineEnd == std::string_view::npos)
    return unfinished();
  // Exactly as AppendEntry writes it: decimal digits, one blank, eight hex digits.
  const std::string_view head = rest.substr(0, lineEnd);
  const std::size_t blank = head.find(' ');
  // blank 0 means there are no length digits; anything other than exactly eight characters after
  // the blank is refused.
  if (blank == 0 || blank == std::string_view::npos || head.size() - blank - 1 != 8)
    return unfinished();
  std::size_t length = 0;
  std::uint32_t crc = 0;
  const char* const lengthEnd = head.data() + blank;
  const char* const headEnd = head.data() + head.size();
  const auto lengthRead = std::from_chars(head.data(), lengthEnd, length);
  const auto crcRead = std::from_chars(lengthEnd + 1, headEnd, crc, 16);
  // Both numbers must fill their whole field, so "12x 00001a2b" fails at the x.
  if (lengthRead.ec != std::errc() || lengthRead.ptr != lengthEnd || crcRead.ec != std::errc() ||
      crcRead.ptr != headEnd)
    return unfinished();
  const std::size_t available = rest.size() - lineEnd - 1;
  // length must be below available so that the closing line feed exists. The || stops before
  // indexing when length is huge. For "3 00001a2b\nabc\n": lineEnd 10, available 4, and rest[14]
  // is the line feed.
  if (length >= available || rest[lineEnd + 1 + length] != '\n')
    return unfinished();
  const std::string_view payload = rest.substr(lineEnd + 1, length);
  if (Crc32(payload) != crc)
    return unfinished();
  // rest starts at FOffset, so this is the payload's position in the file.
  const std::size_t payloadOffset = FOffset + lineEnd + 1;
  FOffset += lineEnd + 1 + length + 1;
  // From here a bad payload throws as malformed; only framing or CRC failures count as an
  // unfinished tail.
  return Decode(payload, payloadOffset);
}

TJournalChange TJournalReader::Decode(std::string_view payload, std::size_t offset) const {
  TRecord entry;
  try {
    entry = TRecord::parse(payload);
  } catch (const nlohmann::json::exception&) {
    entry = nullptr;
  }
  if (!entry.is_object())
    ThrowMalformed("an entry is not a JSON object");
  TJournalChange change;
  // Any entry with a "put" member is a put; every other entry must name its table under "delete".
  change.Put = entry.contains("put");
  const auto table = entry.find(change.Put ? "put" : "delete");
  if (table == entry.end() || !table->is_string())
    ThrowMalformed("an entry names no table");
  change.Table = table->get<std::string>();
  if (std::find(FTables.begin(), FTables.end(), change.Table) == FTables.end())
    ThrowMalformed("unknown table \"" + change.Table + "\"");

  if (!change.Put) {
    const std::optional<TStoreId> id = RecordId(entry);
    if (!id)
      ThrowMalformed("a delete entry has no positive integer \"ID\"");
    change.Id = *id;
    return change;
  }
  const auto record = entry.find("record");
  if (record == entry.end() || !record->is_object())
    ThrowMalformed("a put entry holds no record");
  const std::optional<TStoreId> id = RecordId(*record);
  if (!id)
    ThrowMalformed("a put entry's record has no positive integer \"ID\"");
  change.Id = *id;
  change.Fields = std::move(*record);
  // "ID" is taken out of Fields and kept only in Id.
  change.Fields.erase("ID");
  const std::string prefix = PutPrefix(change.Table);
  // The offset is set only for the writer's exact layout. For table Device the prefix is 25 bytes,
  // so {"put":"Device","record":{"ID":1}} gives RecordOffset = offset + 25 and RecordLength 34 -
  // 25 - 1 = 8. Other spacing still decodes, but RecordLength stays 0.
  if (payload.starts_with(prefix) && payload.ends_with('}') &&
      payload.substr(prefix.size()).starts_with("{\"ID\":")) {
    change.RecordOffset = offset + prefix.size();
    change.RecordLength = payload.size() - prefix.size() - 1;
  }
  return change;
}

TJournalWriter::TJournalWriter(std::shared_ptr<IStoreFiles> files, std::filesystem::path path)
    : FFiles(std::move(files)), FPath(std::move(path)) {
  FTempPath = FPath;
  // The suffix goes on the whole file name: scrivana.json.journal becomes
  // scrivana.json.journal.tmp.
  FTempPath += KTempSuffix;
}

TJournalWriter::~TJournalWriter() {
  Close();
}

void TJournalWriter::Start(const TNextIds& nextIds) {
  Close();
  std::string header(KHeaderName);
  header += KVersion2;
  TRecord ids = TRecord::object();
  // TNextIds is a std::map, so the header lists tables in name order.
  for (const auto& [table, next] : nextIds)
    ids[table] = next;
  header += ids.dump();
  header += '\n';
  // FFile is set before Write, so if Write or Sync throws, the handle stays open for Abandon to
  // close.
  FFile = FFiles->Create(FTempPath);
  FFiles->Write(FFile, header);
  FFiles->Sync(FFile);
  FBytes = header.size();
}

void TJournalWriter::Install() {
  // Only the name changes; FFile stays open on the same file, and later Appends land in the
  // installed journal.
  FFiles->Rename(FTempPath, FPath);
}

void TJournalWriter::Abandon() noexcept {
  Close();
  FFiles->Remove(FTempPath);
}

void TJournalWriter::Append(std::string_view entries) {
  try {
    FFiles->Write(FFile, entries);
    FFiles->Sync(FFile);
  } catch (...) {
    Close();
    throw;
  }
  // FBytes grows only after both the write and the sync succeed.
  FBytes += entries.size();
}

void TJournalWriter::Close() noexcept {
  if (FFile < 0)
    return;
  try {
    FFiles->Close(FFile);
  } catch (...) {
    // Nothing more will be written through it.
  }
  // FFile becomes -1 even when Close threw, since the handle is released either way.
  FFile = -1;
}

} // namespace scrivana::store
