#pragma once

#include "builtin/host_number_format.h"
#include "model/raw_value_pairs.h"
#include "platform/json/date_time.h"
#include "platform/json/published.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One table per data class lists the values the class adds: their published name, their raw pair
// (and XML element) name and the field. Publishing, raw pairs, Assign and the XML export all work
// from it, so the five views of a value cannot drift apart.
namespace scrivana::builtin_detail {

template <class T>
using TMember = std::variant<std::int32_t T::*, bool T::*, std::string T::*, json::TDateTime T::*,
                             json::TCurrency T::*>;

template <class T> struct TRawField {
  const char* Property; // published name, the JSON member
  const char* Pair;     // raw pair name, also the XML element name
  TMember<T> Member;
  bool InXml = true;
};

template <class T> struct TRawFieldTable {
  std::vector<TRawField<T>> Fields;        // in published order, which is also the XML order
  std::vector<std::string_view> PairOrder; // pair names; empty when it is the published order

  json::TPropList Published() const {
    json::TPropList props;
    for (const TRawField<T>& field : Fields)
      props.push_back(std::visit([&](auto member) { return json::Field(field.Property, member); },
                                 field.Member));
    return props;
  }

  const TRawField<T>* FindPair(std::string_view pair) const {
    for (const TRawField<T>& field : Fields)
      if (pair == field.Pair)
        return &field;
    return nullptr;
  }
};

// Raw texts of values.
bool ParseBoolean(std::string_view text); // throws json::EConvertError
std::int32_t ParseInteger(std::string_view text);
json::TDateTime ParseDateTime(std::string_view text);

inline std::string RawText(std::int32_t value) {
  return std::to_string(value);
}
inline std::string RawText(bool value) {
  return value ? "true" : "false";
}
inline std::string RawText(const std::string& value) {
  return value;
}
inline std::string RawText(json::TDateTime value) {
  return value.ToIso();
}
inline std::string RawText(json::TCurrency value) {
  return FormatCurrency(value, HostDecimalSeparator());
}

inline void SetFromRaw(std::int32_t& field, std::string_view text) {
  field = ParseInteger(text);
}
inline void SetFromRaw(bool& field, std::string_view text) {
  field = ParseBoolean(text);
}
inline void SetFromRaw(std::string& field, std::string_view text) {
  field = text;
}
inline void SetFromRaw(json::TDateTime& field, std::string_view text) {
  field = ParseDateTime(text);
}
inline void SetFromRaw(json::TCurrency& field, std::string_view text) {
  field = TryParseCurrency(text, HostDecimalSeparator()).value_or(json::TCurrency{});
}

template <class T> std::string RawTextOf(const T& object, const TRawField<T>& field) {
  return std::visit([&](auto member) { return RawText(object.*member); }, field.Member);
}

// Adds the table's values in pair order.
template <class T>
void AddRawPairs(const T& object, const TRawFieldTable<T>& table, TRawValuePairs& dest) {
  if (table.PairOrder.empty()) {
    for (const TRawField<T>& field : table.Fields)
      dest.AddValuePair(field.Pair, RawTextOf(object, field));
    return;
  }
  for (std::string_view pair : table.PairOrder)
    dest.AddValuePair(pair, RawTextOf(object, *table.FindPair(pair)));
}

// False when the table has no value of that pair name.
template <class T>
bool SetRawField(T& object, const TRawFieldTable<T>& table, std::string_view name,
                 std::string_view value) {
  const TRawField<T>* field = table.FindPair(name);
  if (!field)
    return false;
  std::visit([&](auto member) { SetFromRaw(object.*member, value); }, field->Member);
  return true;
}

template <class T> void CopyFields(T& target, const T& source, const TRawFieldTable<T>& table) {
  for (const TRawField<T>& field : table.Fields)
    std::visit([&](auto member) { target.*member = source.*member; }, field.Member);
}

template <class T>
void AppendXmlElements(const T& object, const TRawFieldTable<T>& table, pugi::xml_node parent) {
  for (const TRawField<T>& field : table.Fields)
    if (field.InXml) {
      pugi::xml_node element = parent.append_child(field.Pair);
      if (const std::string text = RawTextOf(object, field); !text.empty())
        element.text().set(text.c_str());
    }
}

} // namespace scrivana::builtin_detail
