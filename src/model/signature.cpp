/*
 * Reads and writes signature boxes as JSON objects, either as raw text from an offset or as parsed
 * values. Every incoming member passes through setRecordValue. TSignatureSax turns each scalar SAX
 * event back into text and hands it, with its member name, to setRecordValue, so raw-text and
 * parsed reads apply the same name and type rules. Members set before a failing one keep their new
 * values in the target box.
 */
#include "model/signature.h"

#include "platform/json/object_json.h"
#include "platform/json/sax_prefix.h"
#include "platform/text/ascii_text.h"

#include <charconv>
#include <cmath>

namespace scrivana {

namespace {

// Bytes up to 32, compared as unsigned, count as blanks at either end.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
    text.remove_suffix(1);
  return text;
}

// True only when the whole non-empty text is one number that fits T. For example, "12abc" stops
// after 12 and fails, and a value past the 32-bit range fails with a range error.
template <class T> bool ParseWhole(std::string_view text, T& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// JSON-quoted text of a string, escaped by nlohmann.
std::string Quote(std::string_view text) {
  return json::TJson(std::string(text)).dump();
}

class TSignatureSax {
public:
  explicit TSignatureSax(TSignature& signature) : FSignature(signature) {}
  bool Complete() const { return FComplete; }

  bool null() { return Value("null", false); }
  bool boolean(bool value) { return Value(value ? "true" : "false", false); }
  bool number_integer(json::TJson::number_integer_t value) {
    return Value(std::to_string(value), false);
  }
  bool number_unsigned(json::TJson::number_unsigned_t value) {
    return Value(std::to_string(value), false);
  }
  // The raw text is forwarded rather than the double, so setRecordValue parses the digits as they
  // were written.
  bool number_float(json::TJson::number_float_t, const std::string& raw) {
    return Value(raw, false);
  }
  // Strings pass through unquoted with wasString set, which is how quoted numbers still reach the
  // numeric fields.
  bool string(std::string& value) { return Value(value, true); }
  bool binary(json::TJson::binary_t&) { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  // Only the outer object may open. A nested object fails the parse, as arrays do.
  bool start_object(std::size_t) { return !FOpened && (FOpened = true); }
  bool key(std::string& name) {
    FName = std::move(name);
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
  bool Value(std::string_view text, bool wasString) {
    return TSignatureSerailizer::setRecordValue(FSignature, FName, text, wasString);
  }

  TSignature& FSignature;
  std::string FName;
  bool FOpened = false;
  bool FComplete = false;
};

} // namespace

std::string TSignatureSerailizer::Writer(const TSignature& aValue) {
  // Built by hand so the members keep this fixed order. The title is escaped by Quote.
  std::string text = "{\"page\":" + std::to_string(aValue.page);
  text += ",\"left\":" + json::FormatNumber(aValue.left);
  text += ",\"top\":" + json::FormatNumber(aValue.top);
  text += ",\"width\":" + json::FormatNumber(aValue.width);
  text += ",\"height\":" + json::FormatNumber(aValue.height);
  text += ",\"title\":" + Quote(aValue.title);
  text += aValue.required ? ",\"required\":true}" : ",\"required\":false}";
  return text;
}

json::TJson TSignatureSerailizer::WriteJson(const TSignature& aValue) {
  return json::TJson{{"page", aValue.page},        {"left", aValue.left},
                     {"top", aValue.top},          {"width", aValue.width},
                     {"height", aValue.height},    {"title", aValue.title},
                     {"required", aValue.required}};
}

std::size_t TSignatureSerailizer::Reader(std::string_view text, std::size_t P, TSignature& aValue,
                                         bool& aValid) {
  aValid = false;
  std::size_t start = std::min(P, text.size());
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= 32)
    ++start;
  // When no object starts here, the result is the position after the leading blanks, not P.
  if (start >= text.size() || text[start] != '{')
    return start;
  TSignatureSax sax(aValue);
  const json::TSaxPrefixResult read = json::SaxParsePrefix(text, start, sax);
  std::size_t end = read.End;
  if (!read.Parsed || !sax.Complete())
    return end;
  aValid = true;
  // After a valid element the trailing blanks are skipped as well. For example, in two spaces,
  // {"page":2}, a space and a comma, a parse ending at 12 just past the brace returns 13, the
  // comma.
  while (end < text.size() && static_cast<unsigned char>(text[end]) <= 32)
    ++end;
  return end;
}

bool TSignatureSerailizer::ReadJson(const json::TJson& value, TSignature& aValue) {
  if (!value.is_object())
    return false;
  // Strings pass their content, and numbers, booleans and null pass their dumped text. Arrays and
  // objects are not primitive, so they leave accepted false and fail the element.
  for (const auto& [name, member] : value.items()) {
    bool accepted = false;
    if (member.is_string())
      accepted = setRecordValue(aValue, name, member.get_ref<const std::string&>(), true);
    else if (member.is_primitive())
      accepted = setRecordValue(aValue, name, member.dump(), false);
    if (!accepted)
      return false;
  }
  return true;
}

bool TSignatureSerailizer::setRecordValue(TSignature& aRecord, std::string_view fName,
                                          std::string_view fvalue, bool wasString) {
  using text::EqualsIgnoreCase;
  if (EqualsIgnoreCase(fName, "page"))
    return ParseWhole(fvalue, aRecord.page);
  // The first name that matches picks which placement receives the number.
  double* placement = EqualsIgnoreCase(fName, "left")     ? &aRecord.left
                      : EqualsIgnoreCase(fName, "top")    ? &aRecord.top
                      : EqualsIgnoreCase(fName, "width")  ? &aRecord.width
                      : EqualsIgnoreCase(fName, "height") ? &aRecord.height
                                                          : nullptr;
  if (placement) {
    double number = 0;
    // std::isfinite refuses the inf and nan spellings that std::from_chars accepts for doubles.
    if (!ParseWhole(fvalue, number) || !std::isfinite(number))
      return false;
    *placement = number;
    return true;
  }
  if (EqualsIgnoreCase(fName, "title")) {
    if (!wasString)
      return false;
    aRecord.title = fvalue;
    return true;
  }
  if (EqualsIgnoreCase(fName, "required")) {
    if (wasString)
      return false;
    const std::string_view flag = TrimBlanks(fvalue);
    if (flag == "1" || EqualsIgnoreCase(flag, "true")) {
      aRecord.required = true;
      return true;
    }
    // Any unquoted value other than the four spellings, such as null or 2, clears the flag before
    // reporting failure.
    aRecord.required = false;
    return flag == "0" || EqualsIgnoreCase(flag, "false");
  }
  return false;
}

json::TJson TSignatureSerailizer::WriteArray(const TSignaturesArray& boxes) {
  json::TJson array = json::TJson::array();
  for (const TSignature& box : boxes)
    array.push_back(WriteJson(box));
  return array;
}

TSignaturesArray TSignatureSerailizer::ReadArray(const json::TJson& value) {
  // A missing (null) array reads as no boxes.
  if (value.is_null())
    return {};
  if (!value.is_array())
    throw json::EJsonReadError(std::string("expected an array of signature boxes, got ") +
                               value.type_name());
  TSignaturesArray boxes;
  for (const json::TJson& element : value) {
    // A fresh box per element, so members an element omits keep the TSignature defaults.
    TSignature box;
    if (!ReadJson(element, box))
      throw json::EJsonReadError("invalid signature box " + json::Dump(element));
    boxes.push_back(std::move(box));
  }
  return boxes;
}

} // namespace scrivana
