/*
 * Keeps typed rows in memory and reaches each column through TField, a small handle made of a data
 * set pointer and a column index. Field definitions are added with AddFieldDef while the set is
 * closed. CreateDataSet opens it, Append adds a row and makes it current, and Next steps forward.
 * Every read or write of a value passes through TDataSet::Value, which requires an open set and a
 * current row. The setters convert between text, numbers, booleans and dates by column type and
 * call each other, so a string column always ends up in SetAsString.
 */
#include "platform/dataset/data_set.h"

#include "platform/json/json_text.h"
#include "platform/text/ascii_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace scrivana::dataset {

namespace {

// Wraps text in single quotes for error messages.
std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

bool IsIntegerColumn(TFieldType type) {
  return type == TFieldType::ShortInt || type == TFieldType::Integer;
}
// Currency is held as a double, like Single and Double.
bool IsFloatColumn(TFieldType type) {
  return type == TFieldType::Single || type == TFieldType::Double || type == TFieldType::Currency;
}

// The first count characters of a UTF-8 text (a character is a lead byte and its followers).
std::string_view FirstCharacters(std::string_view text, std::size_t count) {
  // A byte of the form 10xxxxxx continues a character; any other byte starts one. For "héllo" with
  // count 2, the third lead byte is at index 3, so the result is "hé".
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (characters == count)
        return text.substr(0, i);
      ++characters;
    }
  }
  // Texts with count characters or fewer come back whole.
  return text;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  // from_chars accepts no plus sign, so one is dropped first.
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, values outside int64 and trailing characters such as the "a" in "12a".
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::optional<double> ParseFloat(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan"; isfinite turns both away, as it does values out of
  // range.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

void CheckRange(const TFieldDef& def, std::int64_t value) {
  // ShortInt allows -128 to 127; every other column type passed in gets the 32-bit range. Setting
  // 200 on a ShortInt throws.
  const std::int64_t low = def.Type == TFieldType::ShortInt ? -128 : INT32_MIN;
  const std::int64_t high = def.Type == TFieldType::ShortInt ? 127 : INT32_MAX;
  if (value < low || value > high)
    throw EDatabaseError(std::to_string(value) + " is not a valid value for field '" + def.Name +
                         "'. The allowed range is " + std::to_string(low) + " to " +
                         std::to_string(high));
}

} // namespace

// Reads the definition directly, without going through Value, so it also works on a closed set.
const TFieldDef& TField::Def() const {
  return FDataSet->FDefs[FIndex];
}

void TField::SetDisplayFormat(std::string format) {
  FDataSet->FDefs[FIndex].DisplayFormat = std::move(format);
}

bool TField::IsNull() const {
  return std::holds_alternative<std::monostate>(FDataSet->Value(FIndex));
}

void TField::Clear() {
  FDataSet->Value(FIndex) = std::monostate{};
}

// A null value reads as an empty string for every type.
std::string TField::AsString() const {
  const TDataSet::TValue& value = FDataSet->Value(FIndex);
  if (std::holds_alternative<std::monostate>(value))
    return {};
  switch (DataType()) {
  case TFieldType::String:
    return std::get<std::string>(value);
  case TFieldType::Date:
  case TFieldType::DateTime:
    // Dates and date-times are held as a double day count.
    return json::TDateTime(std::get<double>(value)).ToIso();
  case TFieldType::Boolean:
    return std::get<bool>(value) ? "True" : "False";
  case TFieldType::ShortInt:
  case TFieldType::Integer:
    return std::to_string(std::get<std::int64_t>(value));
  // The remaining types are the float columns, held as doubles.
  default:
    return json::FormatNumber(std::get<double>(value));
  }
}

void TField::SetAsString(std::string_view text) {
  const TFieldDef& def = Def();
  TDataSet::TValue& value = FDataSet->Value(FIndex);
  if (def.Type == TFieldType::String) {
    // A positive Size limits the value in UTF-8 characters, not bytes. Empty text here stays an
    // empty string rather than null.
    value = std::string(def.Size > 0 ? FirstCharacters(text, std::size_t(def.Size)) : text);
    return;
  }
  // For a column that is not a string, empty text sets null.
  if (text.empty()) {
    value = std::monostate{};
    return;
  }
  switch (def.Type) {
  case TFieldType::Date:
  case TFieldType::DateTime: {
    auto date = json::TDateTime::TryParseIso(text);
    if (!date)
      throw json::EConvertError(Quoted(text) + (def.Type == TFieldType::Date
                                                    ? " is not a valid date"
                                                    : " is not a valid date and time"));
    SetAsDateTime(*date);
    return;
  }
  case TFieldType::Boolean:
    // Case-insensitive, so "TRUE" and "false" both work; "1" or "yes" throw.
    if (text::EqualsIgnoreCase(text, "true"))
      value = true;
    else if (text::EqualsIgnoreCase(text, "false"))
      value = false;
    else
      throw json::EConvertError(Quoted(text) + " is not a valid boolean value for field '" +
                                def.Name + "'");
    return;
  case TFieldType::ShortInt:
  case TFieldType::Integer: {
    auto number = ParseInteger(text);
    if (!number)
      throw json::EConvertError(Quoted(text) + " is not a valid integer value");
    // Goes through SetAsInteger so that the range check applies.
    SetAsInteger(*number);
    return;
  }
  default: {
    auto number = ParseFloat(text);
    if (!number)
      throw json::EConvertError(Quoted(text) + " is not a valid floating point value");
    // SetAsFloat rounds to the column's precision, or throws EInvalidCast for any other type that
    // lands here.
    SetAsFloat(*number);
    return;
  }
  }
}

json::TDateTime TField::AsDateTime() const {
  const TDataSet::TValue& value = FDataSet->Value(FIndex);
  // A null value returns the default TDateTime before the type is checked, so a null non-date
  // field does not throw here.
  if (std::holds_alternative<std::monostate>(value))
    return {};
  if (DataType() != TFieldType::Date && DataType() != TFieldType::DateTime)
    throw EInvalidCast();
  return json::TDateTime(std::get<double>(value));
}

void TField::SetAsDateTime(json::TDateTime date) {
  TDataSet::TValue& value = FDataSet->Value(FIndex);
  switch (DataType()) {
  case TFieldType::Date:
    // A Date column keeps only the whole part of the day count, dropping the time of day.
    value = std::trunc(date.Days());
    return;
  case TFieldType::DateTime:
    value = date.Days();
    return;
  case TFieldType::String:
    SetAsString(date.ToIso());
    return;
  default:
    throw EInvalidCast();
  }
}

std::int64_t TField::AsInteger() const {
  const TDataSet::TValue& value = FDataSet->Value(FIndex);
  if (!IsIntegerColumn(DataType()))
    throw EInvalidCast();
  // The type is checked first; a null integer then reads as 0.
  return std::holds_alternative<std::monostate>(value) ? 0 : std::get<std::int64_t>(value);
}

void TField::SetAsInteger(std::int64_t number) {
  if (IsIntegerColumn(DataType())) {
    // An out-of-range number throws before anything is stored.
    CheckRange(Def(), number);
    FDataSet->Value(FIndex) = number;
  } else if (IsFloatColumn(DataType())) {
    // Converted to double and then rounded the way the float column stores values.
    SetAsFloat(double(number));
  } else if (DataType() == TFieldType::String) {
    SetAsString(std::to_string(number));
  } else {
    throw EInvalidCast();
  }
}

double TField::AsFloat() const {
  const TDataSet::TValue& value = FDataSet->Value(FIndex);
  // Null reads as 0 for any column type, before the type is checked.
  if (std::holds_alternative<std::monostate>(value))
    return 0;
  if (IsIntegerColumn(DataType()))
    return double(std::get<std::int64_t>(value));
  if (!IsFloatColumn(DataType()))
    throw EInvalidCast();
  return std::get<double>(value);
}

void TField::SetAsFloat(double number) {
  switch (DataType()) {
  case TFieldType::Single:
    // Rounds through float, so the stored double carries only single precision.
    FDataSet->Value(FIndex) = double(float(number));
    return;
  case TFieldType::Double:
    FDataSet->Value(FIndex) = number;
    return;
  case TFieldType::Currency:
    // Passes through TCurrency and back, so the stored value is the one TCurrency rounds to.
    FDataSet->Value(FIndex) = json::TCurrency::FromDouble(number).ToDouble();
    return;
  case TFieldType::String:
    SetAsString(json::FormatNumber(number));
    return;
  default:
    throw EInvalidCast();
  }
}

bool TField::AsBoolean() const {
  const TDataSet::TValue& value = FDataSet->Value(FIndex);
  if (DataType() != TFieldType::Boolean)
    throw EInvalidCast();
  // After the type check, a null value reads as false.
  return std::holds_alternative<bool>(value) && std::get<bool>(value);
}

void TField::SetAsBoolean(bool flag) {
  if (DataType() == TFieldType::Boolean)
    FDataSet->Value(FIndex) = flag;
  else if (DataType() == TFieldType::String)
    SetAsString(flag ? "True" : "False");
  else
    throw EInvalidCast();
}

TFieldDef& TDataSet::AddFieldDef(std::string name, TFieldType type, int size) {
  // Definitions are fixed while the set is open, because each row holds one value per definition.
  if (FActive)
    throw EDatabaseError("Cannot perform this operation on an open dataset");
  if (name.empty())
    throw EDatabaseError("Field name missing");
  // Names match case-insensitively, so "Name" and "NAME" collide.
  for (const TFieldDef& def : FDefs)
    if (text::EqualsIgnoreCase(def.Name, name))
      throw EDatabaseError("Duplicate field name '" + name + "'");
  FDefs.push_back(TFieldDef{std::move(name), type, size, {}});
  // The reference points into FDefs and stays valid only until the next AddFieldDef grows the
  // vector.
  return FDefs.back();
}

// Drops all rows but keeps the definitions; it may also be called on a set that is already open.
void TDataSet::CreateDataSet() {
  FRecords.clear();
  FCurrent = 0;
  FActive = true;
}

void TDataSet::EmptyDataSet() {
  CheckActive();
  FRecords.clear();
  FCurrent = 0;
}

void TDataSet::Append() {
  CheckActive();
  // The new row gets one default-constructed value per definition and becomes the current one.
  FRecords.emplace_back(FDefs.size());
  FCurrent = FRecords.size() - 1;
}

// Values go into the row as they are set, so Post only checks that the set is open.
void TDataSet::Post() {
  CheckActive();
}

void TDataSet::Next() {
  // Stops one past the last row, where Value then throws "No current record".
  if (FCurrent < FRecords.size())
    ++FCurrent;
}

TField TDataSet::FieldByName(std::string_view name) {
  auto field = FindField(name);
  if (!field)
    throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return *field;
}

std::optional<TField> TDataSet::FindField(std::string_view name) {
  // A linear, case-insensitive search; the first matching definition wins.
  for (std::size_t i = 0; i < FDefs.size(); ++i)
    if (text::EqualsIgnoreCase(FDefs[i].Name, name))
      return TField(*this, i);
  return std::nullopt;
}

void TDataSet::CheckActive() const {
  if (!FActive)
    throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

// Each row has FDefs.size() values, because definitions change only while the set is closed and
// CreateDataSet clears the rows. An index from FindField therefore lies inside the row.
TDataSet::TValue& TDataSet::Value(std::size_t index) {
  CheckActive();
  if (FCurrent >= FRecords.size())
    throw EDatabaseError("No current record");
  return FRecords[FCurrent][index];
}

const TDataSet::TValue& TDataSet::Value(std::size_t index) const {
  // The const overload runs the same checks by calling the non-const one.
  return const_cast<TDataSet*>(this)->Value(index);
}

} // namespace scrivana::dataset
