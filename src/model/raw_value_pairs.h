#pragma once

#include "platform/json/published.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivana {

// An ordered list of name/value pairs carrying form field values. Names compare exactly (byte
// for byte) and may repeat. JSON form: one object with a string member per pair, in order.
class TRawValuePairs : public json::TPersistent {
public:
  using TPair = std::pair<std::string, std::string>;

  TRawValuePairs() = default;
  TRawValuePairs(std::initializer_list<TPair> pairs) : FPairs(pairs) {}

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  // Replaces the pairs with those of another TRawValuePairs; other sources throw.
  void Assign(const json::TPersistent& source) override;

  std::size_t Count() const { return FPairs.size(); }
  const std::vector<TPair>& Pairs() const { return FPairs; }
  const TPair& operator[](std::size_t index) const { return FPairs[index]; }
  void Clear() { FPairs.clear(); }

  // Sets the value of the first pair named key, or appends a new pair.
  void AddValuePair(std::string_view key, std::string_view value);
  // Appends a pair whatever names are already there.
  void Append(std::string key, std::string value);
  // The value of the first pair named key, or null.
  const std::string* Find(std::string_view key) const;

  friend bool operator==(const TRawValuePairs& a, const TRawValuePairs& b) {
    return a.FPairs == b.FPairs;
  }

private:
  std::vector<TPair> FPairs;
};

class TPairDynArraySerializer {
public:
  // "{" then "name":"value" per pair, comma-separated, then "}"; strings JSON-escaped.
  static std::string Writer(const TRawValuePairs& aValue);
  static json::TJson WriteJson(const TRawValuePairs& aValue);

  // Reads one object starting at aFrom (blanks before it skipped), appending its pairs to
  // aValue. A name that repeats gives another pair. aValid is true and the result is the
  // position after the closing "}" when every member was a string; otherwise aValid is false,
  // the pairs before the failing member stay, and the result is unspecified (aFrom when no
  // object starts there).
  static std::size_t Reader(TRawValuePairs& aValue, std::string_view text, std::size_t aFrom,
                            bool& aValid);
  // The same rules over a parsed document (json::ParseText keeps repeated names).
  static bool ReadJson(const json::TJson& value, TRawValuePairs& aValue);
};

} // namespace scrivana
