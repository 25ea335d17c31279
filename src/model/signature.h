#pragma once

#include "platform/json/json_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana {

// One signature box of a document to sign.
struct TSignature {
  std::int32_t page = 0;
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  std::string title;
  bool required = false;

  friend bool operator==(const TSignature&, const TSignature&) = default;
};

using TSignaturesArray = std::vector<TSignature>;

class TSignatureSerailizer {
public:
  // {"page":..,"left":..,"top":..,"width":..,"height":..,"title":"..","required":true|false},
  // numbers in the wire form of json::FormatNumber.
  static std::string Writer(const TSignature& aValue);
  static json::TJson WriteJson(const TSignature& aValue);

  // Reads one element starting at P (blanks skipped): members in any order, each passed to
  // setRecordValue; members that do not appear keep their value. aValid is true and the result
  // is the position after the closing "}" and the blanks after it when every member was
  // accepted; otherwise aValid is false (a text that ends before the closing "}" included).
  static std::size_t Reader(std::string_view text, std::size_t P, TSignature& aValue, bool& aValid);
  // The same rules over a parsed element.
  static bool ReadJson(const json::TJson& value, TSignature& aValue);

  // Sets the field named fName (ASCII letter case ignored) from the value's text; wasString
  // tells whether the value was a JSON string. False for an unknown name or a value the field
  // does not take: "page" a decimal 32-bit integer, the four placements a number with "." (both
  // quoted or not), "title" a string only, "required" an unquoted 1, 0, true or false (letter
  // case ignored; any other unquoted value sets false and gives false).
  static bool setRecordValue(TSignature& aRecord, std::string_view fName, std::string_view fvalue,
                             bool wasString);

  static json::TJson WriteArray(const TSignaturesArray& boxes);
  // Throws json::EJsonReadError for a value that is not an array of valid elements.
  static TSignaturesArray ReadArray(const json::TJson& value);
};

} // namespace scrivana
