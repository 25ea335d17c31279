#include "model/raw_value_pairs.h"

#include "platform/json/object_json.h"

#include <iterator>

namespace scrivana {

const json::TClassInfo& TRawValuePairs::StaticClassInfo() {
  static const json::TClassInfo info = [] {
    json::TClassInfo result = json::ClassOf<TRawValuePairs>("TRawValuePairs", nullptr, {});
    result.SetCustomJson(
        [](const json::TPersistent& o) {
          return TPairDynArraySerializer::WriteJson(static_cast<const TRawValuePairs&>(o));
        },
        [](json::TPersistent& o, const json::TJson& value) {
          auto& pairs = static_cast<TRawValuePairs&>(o);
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

// Walks the text for nlohmann's lexer and remembers how far it read, which gives the position
// after the object's closing brace (the lexer reads nothing beyond it).
class TTrackingIterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TTrackingIterator(const char* position, const char** furthest)
      : FPosition(position), FFurthest(furthest) {}
  reference operator*() const { return *FPosition; }
  TTrackingIterator& operator++() {
    ++FPosition;
    if (FPosition > *FFurthest)
      *FFurthest = FPosition;
    return *this;
  }
  TTrackingIterator operator++(int) {
    TTrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TTrackingIterator& other) const { return FPosition == other.FPosition; }

private:
  const char* FPosition;
  const char** FFurthest;
};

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
  bool start_object(std::size_t) { return !FOpened && (FOpened = true); }
  bool key(std::string& name) {
    FName = std::move(name);
    return true;
  }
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
  std::size_t start = std::min(aFrom, text.size());
  while (start < text.size() && text[start] >= 1 && text[start] <= 32)
    ++start;
  if (start >= text.size() || text[start] != '{')
    return aFrom;
  const char* begin = text.data() + start;
  const char* end = text.data() + text.size();
  const char* furthest = begin;
  TPairsSax sax(aValue);
  const bool parsed =
      json::TJson::sax_parse(TTrackingIterator(begin, &furthest), TTrackingIterator(end, &furthest),
                             &sax, nlohmann::json::input_format_t::json, false);
  aValid = parsed && sax.Complete();
  return std::size_t(furthest - text.data());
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
