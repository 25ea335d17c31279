#pragma once

#include "platform/dataset/data_set.h"
#include "platform/json/date_time.h"

#include <string>
#include <string_view>

namespace scrivana {

class TClientDataSetHelper {
public:
  // Declares a column. DisplayName is accepted and not applied: the column keeps FieldName.
  static dataset::TFieldDef& AddFieldDef(dataset::TDataSet& Cds, std::string_view FieldName,
                                         dataset::TFieldType FieldType, int Size,
                                         std::string_view DisplayName);
  // Sets the column of the current record from the text with the column's own conversion.
  // A missing column throws the dataset's EDatabaseError.
  static void FeedField(dataset::TDataSet& Cds, std::string_view FieldName, std::string_view Value);
  // The column must be a date-only column; any other (a date-time column included) throws
  // EInvalidCast. The date 0 leaves the column empty.
  static void FeedField(dataset::TDataSet& Cds, std::string_view FieldName, json::TDateTime ADate);
};

} // namespace scrivana
