/*
 * Joins a string array into one text, lengthens a string array without ever shortening it, and
 * grows an array property of a published object by calling a size-setting method found by name at
 * run time.
 */
#include "model/string_array_helpers.h"

#include "model/model_errors.h"

namespace scrivana {

std::string TStringDynArrayHelper::ToString(const TStringDynArray& Source,
                                            std::string_view NewLine) {
  std::string text;
  for (std::size_t i = 0; i < Source.size(); ++i) {
    if (i > 0)
      text += NewLine;
    text += Source[i];
  }
  return text;
}

void TStringDynArrayHelper::SetLength(TStringDynArray& aDynStringArray, std::int64_t newSize) {
  // A zero, negative or smaller size changes nothing: an array of 3 stays at 3 for newSize 2 or
  // -1, and grows to 5 with two empty strings for newSize 5.
  if (newSize > 0 && std::uint64_t(newSize) > aDynStringArray.size())
    aDynStringArray.resize(std::size_t(newSize));
}

void TDynArrayResizer::GrowProperty(std::string_view PropertyName, std::int64_t newSize,
                                    json::TPersistent& obj) {
  // For PropertyName "Pages" the method looked up is "PagesSetSize".
  const std::string methodName = std::string(PropertyName) + "SetSize";
  const json::TPublishedMethod* method = obj.ClassInfo().FindMethod(methodName);
  if (!method)
    throw EPlainError(methodName + " method was not found in " + obj.ClassName());
  method->Call(obj, newSize);
}

} // namespace scrivana
