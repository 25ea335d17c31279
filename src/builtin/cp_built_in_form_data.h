#pragma once

#include "model/cp_content.h"
#include "model/raw_value_pairs.h"
#include "platform/json/published.h"

#include <string_view>

namespace scrivana {

// The typed data of one filled-in built-in form. The concrete classes publish their values as
// properties (the JSON form clients post) and convert them to and from the raw name/value pairs
// kept with the patient. Abstract: never created alone.
class TCPBuiltInFormData : public TCPFormData {
public:
  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // Sets the one value whose pair name is exactly Name (letter case counts) from its text; a
  // name the class does not know changes nothing. Throws json::EConvertError for a text that
  // cannot become a value of a kind that does not fall back to empty (a boolean).
  virtual void SetRawValue(std::string_view Name, std::string_view Value) = 0;
  // Adds every value to Dest with AddValuePair (an existing pair of the name is replaced in
  // place), in the class's pair order.
  virtual void ConvertToRawPairs(TRawValuePairs& Dest) const = 0;
  // SetRawValue for every pair of Source in list order, so a repeated name ends with its last
  // value. Nothing is caught: after a failing pair, the values set before it stay set.
  void RevertFromRawPairs(const TRawValuePairs& Source);
};

} // namespace scrivana
