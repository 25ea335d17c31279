/*
 * Implements TPatient: a patient of a session with an order, a details object, a Contents list of
 * "name=value" entries, and a Forms collection. The details are a TPatientDetails subclass chosen
 * from the first member of the details JSON. When no class can be chosen, the text is kept as it
 * is and written back unchanged. Field access by name goes through the published properties of the
 * details class, where "Name.N" addresses element N, counted from 1, of an array property.
 * Contents entries are found case-insensitively through TContentEntry by name, or by kind and id.
 */
#include "model/patient.h"

#include "model/content_entry.h"
#include "model/model_errors.h"
#include "model/string_array_helpers.h"
#include "platform/json/collection.h"
#include "platform/json/object_json.h"
#include "platform/text/ascii_text.h"

#include <charconv>
#include <cstdio>

namespace scrivana {

using json::TJson;
using json::TPropKind;

namespace {

// Only ASCII digits count, with no sign. This rejects "+3" and "-1", which ParseNumber alone would
// accept or parse.
bool IsWholeNumber(std::string_view text) {
  if (text.empty())
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  return true;
}

template <class T> bool ParseNumber(std::string_view text, T& value) {
  // std::from_chars does not accept a leading "+", so it is dropped here: "+12" reads as 12, and
  // "+" alone becomes empty and fails.
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used: "12a" and "" both fail.
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The element number after the first "." of a field name; 0 when it is not a number from 1.
std::int64_t ElementNumber(std::string_view text) {
  std::int64_t number = 0;
  // "0" gives 0, which callers treat as no element, and "02" gives element 2.
  if (!IsWholeNumber(text) || !ParseNumber(text, number))
    return 0;
  return number;
}

// Date rule of field access: "y-m-d" (hyphens or blanks) in whole numbers is read as a padded
// ISO date, anything else as ISO text; what does not read is 0.
json::TDateTime DateOfText(std::string_view value) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The text is split at every "-" or blank. "12-3-4" gives three parts; "12--4" gives an empty
  // middle part, which fails IsWholeNumber.
  for (std::size_t i = 0; i <= value.size(); ++i)
    if (i == value.size() || value[i] == '-' || value[i] == ' ') {
      parts.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  int numbers[3] = {};
  // Two parts or four parts skip the padding, and the whole text is then read as ISO.
  bool whole = parts.size() == 3;
  for (std::size_t i = 0; whole && i < 3; ++i)
    whole = IsWholeNumber(parts[i]) && ParseNumber(parts[i], numbers[i]);
  if (whole) {
    char iso[48];
    // The parts are zero-padded to the ISO widths, so "12-3-4" becomes "0012-03-04". Ten-digit
    // parts still fit the buffer.
    std::snprintf(iso, sizeof iso, "%.4d-%.2d-%.2d", numbers[0], numbers[1], numbers[2]);
    // Numbers that form no real date, such as month 13, fall back to the default TDateTime.
    return json::TDateTime::TryParseIso(iso).value_or(json::TDateTime());
  }
  return json::TDateTime::TryParseIso(value).value_or(json::TDateTime());
}

// A member's value as text; empty for what has no text form (arrays, objects).
std::string TextOf(const TJson& value) {
  switch (value.type()) {
  case TJson::value_t::string:
    return value.get<std::string>();
  case TJson::value_t::number_integer:
  case TJson::value_t::number_unsigned:
    // dump prints an integer with no fraction: 42 gives "42".
    return value.dump();
  case TJson::value_t::number_float:
    return json::FormatNumber(value.get<double>());
  case TJson::value_t::boolean:
    // Booleans are written as "True" or "False"; SetFromText reads them back without regard to
    // case.
    return value.get<bool>() ? "True" : "False";
  default:
    return {};
  }
}

// Sets a member from text with the conversion of its kind; throws when it cannot.
void SetFromText(const json::TPropInfo& prop, json::TPersistent& object, std::string_view text) {
  // Read-only members are rejected before any conversion, whatever the text is.
  if (prop.ReadOnly())
    throw json::EConvertError("Property " + prop.Name() + " is read-only");
  switch (prop.Kind()) {
  case TPropKind::DateTime:
    // Dates are stored as their day count.
    prop.Set(object, DateOfText(text).Days());
    return;
  case TPropKind::Integer:
  case TPropKind::Int64:
  case TPropKind::Cardinal: {
    std::int64_t number = 0;
    // "12.5" fails for the integer kinds, while "+7" reads as 7.
    if (!ParseNumber(text, number))
      throw json::EConvertError("'" + std::string(text) + "' is not a valid integer value");
    prop.Set(object, number);
    return;
  }
  case TPropKind::Double:
  case TPropKind::Currency: {
    double number = 0;
    if (!ParseNumber(text, number))
      throw json::EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    prop.Set(object, number);
    return;
  }
  case TPropKind::Boolean:
    if (text::EqualsIgnoreCase(text, "true"))
      prop.Set(object, true);
    else if (text::EqualsIgnoreCase(text, "false"))
      prop.Set(object, false);
    else
      throw json::EConvertError("'" + std::string(text) + "' is not a valid boolean value");
    return;
  case TPropKind::Text:
    prop.Set(object, std::string(text));
    return;
  // Every other kind refuses text and throws, so the caller sees the failure.
  default:
    throw json::EConvertError("Property " + prop.Name() + " does not take a text");
  }
}

// The first member of a JSON object, when it is a string followed by "," or "}".
class TFirstMemberSax {
public:
  bool Found() const { return FFound; }
  const std::string& Value() const { return FValue; }

  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(TJson::number_integer_t) { return false; }
  bool number_unsigned(TJson::number_unsigned_t) { return false; }
  bool number_float(TJson::number_float_t, const std::string&) { return false; }
  bool binary(TJson::binary_t&) { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  // Only the outermost object is accepted. A nested object, which here can only be a first
  // member's value, stops the parse.
  bool start_object(std::size_t) { return !FOpened && (FOpened = true); }
  // A key after the first value means that value was a string followed by ","; returning false
  // then stops the parse. The first key passes.
  bool key(std::string&) {
    if (FHaveValue)
      FFound = true;
    return !FHaveValue;
  }
  // The non-string callbacks return false, so this is reached only when the first member's value
  // is a string.
  bool string(std::string& value) {
    FValue = std::move(value);
    FHaveValue = true;
    return true;
  }
  bool end_object() {
    // This handles an object whose only member is a string; an empty object leaves Found false.
    FFound = FHaveValue;
    return false;
  }
  // A malformed text stops here. Found stays false unless the "," or "}" after the value was
  // already seen.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

private:
  std::string FValue;
  bool FOpened = false;
  bool FHaveValue = false;
  bool FFound = false;
};

} // namespace

const json::TClassInfo& TPatient::StaticClassInfo() {
  using T = TPatient;
  static const json::TClassInfo info = json::ClassOf<T>(
      "TPatient", nullptr,
      {json::Field("Session", &T::Session), json::Field("Order", &T::Order),
       json::Computed<T>(
           "DetailsStr", TPropKind::Text, [](const T& o) { return TJson(o.DetailsStr()); },
           [](T& o, const TJson& value) {
             // Null is taken as an empty string; any other non-string stops reading.
             if (!value.is_string() && !value.is_null())
               throw json::EJsonReadError(std::string("expected a string, got ") +
                                          value.type_name());
             o.SetDetailsStr(value.is_string() ? value.get_ref<const std::string&>() : "");
           }),
       json::Field("Contents", &T::Contents), json::CollectionField("Forms", &T::Forms)});
  return info;
}

void TPatient::Assign(const json::TPersistent& source) {
  const auto* patient = dynamic_cast<const TPatient*>(&source);
  if (!patient)
    AssignError(&source);
  // Self-assignment is skipped, because Forms.Assign onto itself is not needed.
  if (patient == this)
    return;
  Session = patient->Session;
  Order = patient->Order;
  // The details are cloned, so the two patients never share a details object.
  FDetails = patient->FDetails ? patient->FDetails->Clone() : nullptr;
  // Both members are copied, so a patient whose details are unresolved stays unresolved.
  FUnresolvedDetails = patient->FUnresolvedDetails;
  Contents = patient->Contents;
  Forms.Assign(patient->Forms);
}

void TPatient::SetDetails(const TPatientDetails& value) {
  FDetails = value.Clone();
  // The unresolved text is cleared so that DetailsStr writes from the object from now on.
  FUnresolvedDetails.clear();
}

std::string TPatient::DetailsStr() const {
  // Unresolved text comes back exactly as it was given.
  return FDetails ? json::WriteObjectText(*FDetails, true) : FUnresolvedDetails;
}

void TPatient::SetDetailsStr(std::string_view text) {
  // The class is chosen from the text only when there is no details object yet. An existing object
  // keeps its class and reads the new text into itself.
  if (!FDetails)
    FDetails = ResolvePatientDetailsClass(text);
  if (!FDetails) {
    FUnresolvedDetails = text;
    return;
  }
  FUnresolvedDetails.clear();
  // ParseText is outside the try block, so its errors reach the caller.
  const TJson parsed = json::ParseText(text);
  try {
    json::ReadObject(parsed, *FDetails);
  } catch (const json::EJsonReadError&) {
    // The members read before the faulty one stay, as the reader documents.
  }
}

std::unique_ptr<TPatientDetails> TPatient::ResolvePatientDetailsClass(std::string_view json) {
  TFirstMemberSax sax;
  TJson::sax_parse(json.begin(), json.end(), &sax);
  // Only a first member that is a string is passed to CreateNew. CreateNew may still return null
  // for a name it does not know.
  return sax.Found() ? TPatientDetailsClasses::CreateNew(sax.Value()) : nullptr;
}

void TPatient::AddValue(std::string_view Name, std::string_view Value) {
  // An entry with the same name, in any letter case, is removed first, so AddValue("Note", "x")
  // replaces "note=y" and moves it to the end.
  std::erase_if(Contents, [Name](const std::string& entry) {
    return text::EqualsIgnoreCase(TContentEntry(entry).Name(), Name);
  });
  Contents.push_back(std::string(Name) + "=" + std::string(Value));
}

void TPatient::AddContent(const TCPContent& Content) {
  std::string entry = TContentEntry::Of(Content);
  // name views entry, so it is used only before entry is moved into Contents.
  const std::string_view name = TContentEntry(entry).Name();
  std::erase_if(Contents, [name](const std::string& other) {
    return text::EqualsIgnoreCase(TContentEntry(other).Name(), name);
  });
  Contents.push_back(std::move(entry));
}

bool TPatient::TryGetFieldValue(std::string_view fieldName, std::string& value) const {
  // value is cleared first, so every false return leaves it empty.
  value.clear();
  if (!FDetails)
    return false;
  const json::TClassInfo& info = FDetails->ClassInfo();
  try {
    if (const json::TPropInfo* prop = info.FindProp(fieldName)) {
      value = TextOf(prop->Get(*FDetails));
      return true;
    }
  } catch (const std::exception&) {
    value.clear();
    return true;
  }
  // In the dotted form "Name.2", the part before the first "." names an array property and the
  // rest is an element number counted from 1.
  const std::size_t dot = fieldName.find('.');
  if (dot == std::string_view::npos)
    return false;
  const json::TPropInfo* prop = info.FindProp(fieldName.substr(0, dot));
  const std::int64_t number = ElementNumber(fieldName.substr(dot + 1));
  if (!prop || number <= 0)
    return false;
  const TJson array = prop->Get(*FDetails);
  if (!array.is_array())
    return false;
  // An index past the end returns true with an empty value: the field exists, but that element
  // does not yet.
  if (array.size() < std::uint64_t(number))
    return true;
  const TJson& element = array[std::size_t(number - 1)];
  // Arrays, objects and null inside the array give false.
  if (!element.is_primitive() || element.is_null())
    return false;
  value = TextOf(element);
  return true;
}

bool TPatient::TrySetFieldValue(std::string_view fieldName, std::string_view value) {
  if (!FDetails)
    return false;
  const json::TClassInfo& info = FDetails->ClassInfo();
  try {
    if (const json::TPropInfo* prop = info.FindProp(fieldName)) {
      SetFromText(*prop, *FDetails, value);
      return true;
    }
    const std::size_t dot = fieldName.find('.');
    if (dot == std::string_view::npos)
      return false;
    const std::string_view propName = fieldName.substr(0, dot);
    const json::TPropInfo* prop = info.FindProp(propName);
    const std::int64_t number = ElementNumber(fieldName.substr(dot + 1));
    // Element numbers above MaxElementNumber are refused before any growth happens.
    if (!prop || number <= 0 || number > MaxElementNumber)
      return false;
    TJson array = prop->Get(*FDetails);
    if (array.is_array() && array.size() < std::uint64_t(number)) {
      // The array is grown to hold the element and then read again, because the copy taken above
      // is stale.
      TDynArrayResizer::GrowProperty(propName, number, *FDetails);
      array = prop->Get(*FDetails);
    }
    // If the property is not an array, or growing did not reach the element, the result is false.
    if (!array.is_array() || array.size() < std::uint64_t(number))
      return false;
    // The element is set as a string, whatever its previous type, and the whole array is written
    // back.
    array[std::size_t(number - 1)] = std::string(value);
    prop->Set(*FDetails, array);
    return true;
  } catch (const std::exception&) {
    // Any failure, whether read-only, a bad conversion or a failed set, becomes an EPlainError
    // whose message is the field name, " , " and the value.
    throw EPlainError(std::string(fieldName) + " , " + std::string(value));
  }
}

TFormDataExchange* TPatient::GetForm(std::string_view FormId, bool CreateNew) {
  // The first form whose name matches FormId, in any letter case, is returned.
  for (TFormDataExchange& item : Forms)
    if (text::EqualsIgnoreCase(item.Name, FormId))
      return &item;
  if (!CreateNew)
    return nullptr;
  // A new item gets only its Name; its lists start empty.
  TFormDataExchange& item = Forms.Add();
  item.Name = FormId;
  return &item;
}

bool TPatient::HasContentId(std::string_view ContentId, TCPDocumentType& contentKind) const {
  // The first entry with a matching id decides. If that entry's kind is not a type name, the
  // answer is false and no later entry is checked.
  for (const std::string& item : Contents) {
    const TContentEntry entry(item);
    if (!text::EqualsIgnoreCase(entry.Id(), ContentId))
      continue;
    const std::optional<TCPDocumentType> type = entry.Kind();
    if (!type)
      return false;
    contentKind = *type;
    return true;
  }
  return false;
}

bool TPatient::CanUseContentIdWithContentType(std::string_view ContentId,
                                              TCPDocumentType contentKind) const {
  TCPDocumentType existing = TCPDocumentType::dtForm;
  // An unused id may take either kind; a used id may be reused only for the same kind.
  if (!HasContentId(ContentId, existing))
    return true;
  return existing == contentKind;
}

std::unique_ptr<TCPContentPDFToSign>
TPatient::GetContentDocToSign(std::string_view DocToSignId) const {
  for (const std::string& item : Contents) {
    const TContentEntry entry(item);
    // The first dtSign entry with this id is read. A value that does not read gives null rather
    // than a later match.
    if (entry.Is(TCPDocumentType::dtSign, DocToSignId))
      return entry.ReadDocToSign();
  }
  return nullptr;
}

std::unique_ptr<TCPContentForm> TPatient::GetContentForm(std::string_view FormId) const noexcept {
  for (const std::string& item : Contents) {
    const TContentEntry entry(item);
    // Only the first matching form entry is tried; ReadForm returns null instead of throwing.
    if (entry.Is(TCPDocumentType::dtForm, FormId))
      return entry.ReadForm();
  }
  return nullptr;
}

} // namespace scrivana
