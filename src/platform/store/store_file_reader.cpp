#include "platform/store/store_file_reader.h"

#include "platform/json/tracking_iterator.h"
#include "platform/store/store_files.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace scrivana::store {

namespace {

constexpr std::string_view KIdMember = "ID";

// The reason the file's text is not JSON the store can hold.
class ENotJson : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Containers open around a value: 1 inside the array of tables, 2 inside a table's object, 3
// inside its array of records, 4 inside a record, more inside a record's members.
constexpr int KInTables = 1;
constexpr int KInTable = 2;
constexpr int KInRecords = 3;
constexpr int KInRecord = 4;

// Checks the shape of the file and hands out each record as soon as its closing brace is read.
// The first error in the shape is kept and reported after the whole text has been parsed, so that
// an error in the JSON itself, anywhere, wins.
class TFileHandler final : public nlohmann::json_sax<TRecord> {
public:
  TFileHandler(const std::vector<TTableDef>& tables, const char* begin, const char* const& cursor,
               const std::function<bool(TFileRecord&&)>& onRecord)
      : FTables(tables), FBegin(begin), FCursor(cursor), FOnRecord(onRecord),
        FSeen(tables.size(), false) {}

  // The first error in the shape of the file, empty when there is none.
  const std::string& Error() const { return FError; }

  bool null() override {
    return Scalar([] { return TRecord(nullptr); });
  }
  bool boolean(bool value) override {
    return Scalar([value] { return TRecord(value); });
  }
  bool number_integer(number_integer_t value) override {
    return Scalar([value] { return TRecord(value); });
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Scalar([value] { return TRecord(value); });
  }
  bool number_float(number_float_t value, const string_t&) override {
    return Scalar([value] { return TRecord(value); });
  }
  bool string(string_t& value) override {
    return Scalar([&value] { return TRecord(value); });
  }
  bool binary(binary_t&) override {
    return Scalar([] { return TRecord(); });
  }

  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    if (!FError.empty())
      return true;
    if (FDepth == KInTable) {
      if (++FTableMembers > 1)
        return Fail(NotOneMember());
      const auto found = std::find_if(FTables.begin(), FTables.end(),
                                      [&](const TTableDef& table) { return table.Name == name; });
      if (found == FTables.end())
        return Fail("unknown table \"" + name + "\"");
      FTable = static_cast<std::size_t>(found - FTables.begin());
      if (FSeen[FTable])
        return Fail("table \"" + name + "\" appears twice");
      FSeen[FTable] = true;
    } else if (FDepth == KInRecord) {
      // A member given twice is read as JSON reads it, the last one wins, and written once.
      if (std::find(FMembers.begin(), FMembers.end(), name) != FMembers.end())
        FParseAgain = true;
      else
        FMembers.push_back(name);
      FMember = EMember::Other;
      if (name == KIdMember) {
        FMember = EMember::Id;
        return true;
      }
      const std::vector<std::string>& indexed = FTables[FTable].IndexedMembers;
      const auto found = std::find(indexed.begin(), indexed.end(), name);
      if (found != indexed.end()) {
        FMember = EMember::Indexed;
        FIndexed = static_cast<std::size_t>(found - indexed.begin());
      }
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // A number too large for a double (1e999) is valid JSON text that cannot be held.
    if (dynamic_cast<const nlohmann::detail::out_of_range*>(&error) != nullptr)
      throw ENotJson("it holds a number out of range");
    throw ENotJson("not JSON (error at byte " + std::to_string(position) + ")");
  }

private:
  enum class EMember { Other, Id, Indexed };

  std::string TableName() const { return "table \"" + FTables[FTable].Name + "\""; }
  std::string NotOneMember() const {
    return "table entry " + std::to_string(FTableEntries) + " is not an object with one member";
  }
  std::string RecordName() const {
    return "record " + std::to_string(FRecords) + " of " + TableName();
  }

  bool Fail(std::string reason) {
    FError = std::move(reason);
    return true;
  }

  // A value that is not an object or array, at the current depth. `make` builds it as a record
  // value, which only the members a record is looked up by need.
  template <class TMake> bool Scalar(TMake make) {
    if (!FError.empty())
      return true;
    switch (FDepth) {
    case 0:
      return Fail("expected an array of tables");
    case KInTables:
      ++FTableEntries;
      return Fail(NotOneMember());
    case KInTable:
      return Fail(TableName() + " does not hold an array of records");
    case KInRecords:
      ++FRecords;
      return Fail(RecordName() + " is not an object");
    case KInRecord:
      if (FMember == EMember::Id) {
        FId = AsStoreId(make());
      } else if (FMember == EMember::Indexed) {
        FKeys[FIndexed] = IndexKey(make());
      }
      return true;
    default:
      return true;
    }
  }

  bool Open(bool object) {
    if (!FError.empty())
      return true;
    switch (FDepth) {
    case 0:
      if (object)
        return Fail("expected an array of tables");
      break;
    case KInTables:
      ++FTableEntries;
      if (!object)
        return Fail(NotOneMember());
      FTableMembers = 0;
      break;
    case KInTable:
      if (object)
        return Fail(TableName() + " does not hold an array of records");
      FRecords = 0;
      break;
    case KInRecords:
      ++FRecords;
      if (!object)
        return Fail(RecordName() + " is not an object");
      FStart = FCursor - 1;
      FId.reset();
      FMembers.clear();
      FKeys.assign(FTables[FTable].IndexedMembers.size(), std::nullopt);
      FParseAgain = false;
      break;
    case KInRecord:
      // An object or array as "ID" is no ID; as an indexed member, its key is its compact text.
      if (FMember == EMember::Id)
        FId.reset();
      else if (FMember == EMember::Indexed)
        FParseAgain = true;
      break;
    default:
      break;
    }
    ++FDepth;
    return true;
  }

  bool Close() {
    if (!FError.empty())
      return true;
    --FDepth;
    if (FDepth == KInTables && FTableMembers == 0)
      return Fail(NotOneMember());
    if (FDepth == KInRecords)
      return EndRecord();
    return true;
  }

  bool EndRecord() {
    if (!FId)
      return Fail(RecordName() + " has no positive integer \"ID\"");
    const std::string_view text(FStart, static_cast<std::size_t>(FCursor - FStart));
    TFileRecord record{FTable, *FId, {}, std::move(FKeys)};
    record.Offset = static_cast<std::size_t>(FStart - FBegin);
    record.Length = text.size();
    // The store's own compact form: {"ID":<id>, then the members, without line breaks (raw
    // control characters only occur between the tokens of JSON text).
    const std::string idText = "{\"ID\":" + std::to_string(*FId);
    const bool compact =
        !FParseAgain && text.starts_with(idText) &&
        (text[idText.size()] == ',' || text[idText.size()] == '}') &&
        std::none_of(text.begin(), text.end(), [](char c) { return c >= 0 && c < 0x20; });
    record.Compact = compact;
    if (compact) {
      record.FieldsText.reserve(text.size() - idText.size());
      record.FieldsText = '{';
      if (text[idText.size()] == '}')
        record.FieldsText += '}';
      else
        record.FieldsText.append(text.substr(idText.size() + 1));
    } else {
      TRecord fields = TRecord::parse(text);
      record.FieldsText = FieldsText(fields);
      record.Keys = IndexKeys(fields, FTables[FTable].IndexedMembers);
    }
    if (!FOnRecord(std::move(record)))
      return Fail(TableName() + " holds the ID " + std::to_string(*FId) + " twice");
    return true;
  }

  const std::vector<TTableDef>& FTables;
  const char* FBegin;
  const char* const& FCursor;
  const std::function<bool(TFileRecord&&)>& FOnRecord;
  std::vector<bool> FSeen;
  std::string FError;

  int FDepth = 0;
  int FTableEntries = 0; // table entries begun so far
  int FTableMembers = 0; // members of the current table entry
  std::size_t FTable = 0;
  std::size_t FRecords = 0; // records of the current table begun so far

  // The record being read.
  const char* FStart = nullptr;
  std::optional<TStoreId> FId;
  std::vector<std::string> FMembers; // its own members, not its members' members: a few
  TIndexKeys FKeys;
  bool FParseAgain = false;
  EMember FMember = EMember::Other;
  std::size_t FIndexed = 0;
};

} // namespace

void ReadStoreFile(IStoreFiles& files, const std::filesystem::path& path,
                   const std::vector<TTableDef>& tables,
                   const std::function<bool(TFileRecord&&)>& onRecord) {
  std::optional<std::string> text;
  try {
    text = files.Read(path);
  } catch (const std::system_error& e) {
    throw std::runtime_error("Cannot read the store file " + path.string() + ": " +
                             e.code().message());
  }
  if (!text)
    return;
  const char* cursor = text->data();
  TFileHandler handler(tables, text->data(), cursor, onRecord);
  try {
    const char* const end = text->data() + text->size();
    TRecord::sax_parse(json::TTrackingIterator(cursor, &cursor),
                       json::TTrackingIterator(end, &cursor), &handler);
  } catch (const ENotJson& e) {
    throw std::runtime_error("The store file " + path.string() + " is malformed: " + e.what());
  }
  if (!handler.Error().empty())
    throw std::runtime_error("The store file " + path.string() +
                             " is malformed: " + handler.Error());
}

} // namespace scrivana::store
