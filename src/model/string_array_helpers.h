#pragma once

#include "platform/json/published.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana {

using TStringDynArray = std::vector<std::string>;

class TStringDynArrayHelper {
public:
  // The elements in order with NewLine between them; no trailing separator.
  static std::string ToString(const TStringDynArray& Source, std::string_view NewLine);
  // Lengthens the array to newSize with empty elements; never shortens it.
  static void SetLength(TStringDynArray& aDynStringArray, std::int64_t newSize);
};

class TDynArrayResizer {
public:
  // Calls obj's published method PropertyName + "SetSize" (name matched regardless of letter
  // case) with newSize. Throws EPlainError "<method> method was not found in <class>" when the
  // class has none.
  static void GrowProperty(std::string_view PropertyName, std::int64_t newSize,
                           json::TPersistent& obj);
};

} // namespace scrivana
