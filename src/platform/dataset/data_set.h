#pragma once

#include "platform/json/date_time.h"
#include "platform/json/published.h"
#include "platform/errors/service_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A small in-memory table of typed columns and a few records, read by the report engine.
namespace scrivana::dataset {

enum class TFieldType {
  String,
  Date,
  DateTime,
  Boolean,
  ShortInt,
  Integer,
  Single,
  Double,
  Currency
};

// A column that does not exist, a duplicate column, an operation in the wrong state.
class EDatabaseError : public EServiceError {
public:
  explicit EDatabaseError(const std::string& message) : EServiceError("EDatabaseError", message) {}
};

// A column asked for as a class it is not (a date-time column used as a date-only column).
class EInvalidCast : public EServiceError {
public:
  EInvalidCast() : EServiceError("EInvalidCast", "Invalid class typecast") {}
};

// A text that a column cannot read is refused with json::EConvertError.

struct TFieldDef {
  std::string Name;
  TFieldType Type = TFieldType::String;
  int Size = 0;              // characters of a string column; 0 means no limit
  std::string DisplayFormat; // for the report engine; not used by the conversions
};

class TDataSet;

// A handle on one column of a dataset; reads and writes the dataset's current record.
class TField {
public:
  TField(TDataSet& dataSet, std::size_t index) : FDataSet(&dataSet), FIndex(index) {}

  const TFieldDef& Def() const;
  const std::string& FieldName() const { return Def().Name; }
  TFieldType DataType() const { return Def().Type; }
  void SetDisplayFormat(std::string format);

  bool IsNull() const;
  void Clear();

  // The column's own text conversion. The empty text clears a column that is not a string;
  // a string column keeps at most Size characters (a longer text is cut). Dates and times read
  // and write the ISO 8601 text of json::TDateTime, numbers use "." as the decimal separator,
  // booleans are "True" and "False" (read regardless of letter case). A text the column cannot
  // read throws json::EConvertError and leaves the value; an integer outside the column's range
  // throws EDatabaseError.
  std::string AsString() const;
  void SetAsString(std::string_view text);

  // Date columns keep the whole days; a string column takes the ISO text; other columns
  // throw EInvalidCast.
  json::TDateTime AsDateTime() const;
  void SetAsDateTime(json::TDateTime value);
  std::int64_t AsInteger() const; // 0 for null; EInvalidCast for non-integer columns
  void SetAsInteger(std::int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);

private:
  TDataSet* FDataSet;
  std::size_t FIndex;
};

class TDataSet {
public:
  using TValue = std::variant<std::monostate, std::string, std::int64_t, double, bool>;

  // Declares a column before the dataset is created. Refuses an empty name and a name that
  // another column has regardless of letter case (EDatabaseError).
  TFieldDef& AddFieldDef(std::string name, TFieldType type, int size = 0);
  const std::vector<TFieldDef>& FieldDefs() const { return FDefs; }

  // Makes the dataset usable with the declared columns and no records.
  void CreateDataSet();
  bool Active() const { return FActive; }
  void EmptyDataSet();

  // Appends an empty record and makes it current; Post ends its editing.
  void Append();
  void Post();
  std::size_t RecordCount() const { return FRecords.size(); }
  void First() { FCurrent = 0; }
  void Next();
  bool Eof() const { return FCurrent >= FRecords.size(); }

  // The column of that name regardless of letter case; EDatabaseError "Field 'x' not found".
  TField FieldByName(std::string_view name);
  std::optional<TField> FindField(std::string_view name);

private:
  friend class TField;
  TValue& Value(std::size_t index);
  const TValue& Value(std::size_t index) const;
  void CheckActive() const;

  std::vector<TFieldDef> FDefs;
  std::vector<std::vector<TValue>> FRecords;
  std::size_t FCurrent = 0;
  bool FActive = false;
};

} // namespace scrivana::dataset
