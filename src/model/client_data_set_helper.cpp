/*
 * Small helpers over the dataset API: adding a field definition, and setting a named field from a
 * string or from a date. The date overload accepts only a date-typed field, and it stores a zero
 * date as a cleared field.
 */
#include "model/client_data_set_helper.h"

namespace scrivana {

dataset::TFieldDef& TClientDataSetHelper::AddFieldDef(dataset::TDataSet& Cds,
                                                      std::string_view FieldName,
                                                      dataset::TFieldType FieldType, int Size,
                                                      std::string_view DisplayName) {
  return Cds.AddFieldDef(std::string(FieldName), FieldType, Size);
}

void TClientDataSetHelper::FeedField(dataset::TDataSet& Cds, std::string_view FieldName,
                                     std::string_view Value) {
  Cds.FieldByName(FieldName).SetAsString(Value);
}

void TClientDataSetHelper::FeedField(dataset::TDataSet& Cds, std::string_view FieldName,
                                     json::TDateTime ADate) {
  dataset::TField field = Cds.FieldByName(FieldName);
  // Only a field of type Date takes a date here; any other type throws EInvalidCast before the
  // field is changed.
  if (field.DataType() != dataset::TFieldType::Date)
    throw dataset::EInvalidCast();
  // 0 means "no date": an empty column, not 30 December 1899 on the report.
  if (ADate.IsZero())
    field.Clear();
  else
    field.SetAsDateTime(ADate);
}

} // namespace scrivana
