/*
 * Keeps form field values as an ordered list of name/value pairs and converts them to and from one
 * JSON object of string members. The class info sends the object-JSON layer's whole-object write
 * and read through TPairDynArraySerializer, because the class publishes no fields of its own.
 * Reader drives a SAX handler over raw text from an offset, and ReadJson walks an already parsed
 * value. Both append pairs and keep the ones read before a failing member.
 */
#include "model/raw_value_pairs.h"

#include "platform/json/object_json.h"
#include "platform/json/sax_prefix.h"

namespace scrivana {

const json::TClassInfo& TRawValuePairs::StaticClassInfo() {
  // Built once, on the first call. With no parent and no published fields, the custom writer and
  // reader below are all the object-JSON layer uses for this class.
  static const json::TClassInfo info = [] {
    json::TClassInfo result = json::ClassOf<TRawValuePairs>("TRawValuePairs", nullptr, {});
    result.SetCustomJson(
        [](const json::TPersistent& o) {
          return TPairDynArraySerializer::WriteJson(static_cast<const TRawValuePairs&>(o));
        },
        [](json::TPersistent& o, const json::TJson& value) {
          auto& pairs = static_cast<TRawValuePairs&>(o);
          // ReadJson appends as it goes, so when this throws, the pairs read before the non-string
          // member are already in the object.
          if (!TPairDynArraySerializer::ReadJson(value, pairs))
            throw json::EJsonReadError("a name/value object holds a value that is not a string");
        });
    return result;
  }();
  return info;
}

void TRawValuePairs::Assign(const json::TPersistent& source) {
  const auto* pairs = dynamic_cast<const TRawValuePairs*>(&source);
  if (!pairs)
    AssignError(&source);
  FPairs = pairs->FPairs;
}

// Only the first pair with an equal name changes, after a linear scan. For example, [a=1, a=2]
// with (a, 3) gives [a=3, a=2].
void TRawValuePairs::AddValuePair(std::string_view key, std::string_view value) {
  for (TPair& pair : FPairs)
    if (pair.first == key) {
      pair.second = value;
      return;
    }
  FPairs.emplace_back(key, value);
}

void TRawValuePairs::Append(std::string key, std::string value) {
  FPairs.emplace_back(std::move(key), std::move(value));
}

// The pointer points into the vector, so a later Append, an appending AddValuePair or a Clear can
// leave it dangling.
const std::string* TRawValuePairs::Find(std::string_view key) const {
  for (const TPair& pair : FPairs)
    if (pair.first == key)
      return &pair.second;
  return nullptr;
}

std::string TPairDynArraySerializer::Writer(const TRawValuePairs& aValue) {
  return json::Dump(WriteJson(aValue));
}

json::TJson TPairDynArraySerializer::WriteJson(const TRawValuePairs& aValue) {
  json::TJson object = json::TJson::object();
  for (const auto& [name, value] : aValue.Pairs())
    json::AppendMember(object, name, value);
  return object;
}

namespace {

// One flat object of string members; anything else stops the parse.
class TPairsSax {
public:
  explicit TPairsSax(TRawValuePairs& pairs) : FPairs(pairs) {}
  bool Complete() const { return FComplete; }

  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(json::TJson::number_integer_t) { return false; }
  bool number_unsigned(json::TJson::number_unsigned_t) { return false; }
  bool number_float(json::TJson::number_float_t, const std::string&) { return false; }
  bool binary(json::TJson::binary_t&) { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  // Only the outer object may open. A second start_object means a nested object, and returning
  // false ends the parse.
  bool start_object(std::size_t) { return !FOpened && (FOpened = true); }
  bool key(std::string& name) {
    FName = std::move(name);
    return true;
  }
  // Each value is paired with the name from the preceding key event and appended at once. A
  // non-string value fails in its own handler instead.
  bool string(std::string& value) {
    FPairs.Append(std::move(FName), std::move(value));
    return true;
  }
  bool end_object() {
    FComplete = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

private:
  TRawValuePairs& FPairs;
  std::string FName;
  bool FOpened = false;
  bool FComplete = false;
};

} // namespace

std::size_t TPairDynArraySerializer::Reader(TRawValuePairs& aValue, std::string_view text,
                                            std::size_t aFrom, bool& aValid) {
  aValid = false;
  // Clamping aFrom stops an offset past the end from indexing out of range. Bytes 1 to 32 count as
  // blanks.
  std::size_t start = std::min(aFrom, text.size());
  while (start < text.size() && text[start] >= 1 && text[start] <= 32)
    ++start;
  if (start >= text.size() || text[start] != '{')
    return aFrom;
  TPairsSax sax(aValue);
  const json::TSaxPrefixResult read = json::SaxParsePrefix(text, start, sax);
  // Both checks are needed, because the handler marks completion only once the closing brace has
  // arrived.
  aValid = read.Parsed && sax.Complete();
  return read.End;
}

bool TPairDynArraySerializer::ReadJson(const json::TJson& value, TRawValuePairs& aValue) {
  if (!value.is_object())
    return false;
  for (const auto& [name, member] : value.get_ref<const json::TJson::object_t&>()) {
    if (!member.is_string())
      return false;
    aValue.Append(name, member.get<std::string>());
  }
  return true;
}

} // namespace scrivana
