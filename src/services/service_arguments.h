#pragma once

#include "model/raw_value_pairs.h"
#include "platform/json/collection.h"
#include "platform/json/object_json.h"
#include "platform/json/published.h"
#include "platform/rest/service_binding.h"

#include <concepts>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

// How the session data model travels as service arguments and results, for the binder of
// platform/rest/service_binding.h: include this header, then bind methods whose parameters are
// these types. Every reader turns an argument it cannot take into rest::EArgumentError, which
// the REST layer answers with 400 before the method has changed anything.
namespace scrivana {

// The published members of a JSON object argument read into a T; a "ClassName" member is
// skipped, so a client may send it or not.
template <class T> T ReadObjectArgument(const nlohmann::json& value, std::string_view param) {
  T object;
  try {
    json::ReadObject(json::TJson(value), object);
  } catch (const json::EJsonReadError& e) {
    throw rest::EArgumentError(std::string(param) + ": " + e.what());
  }
  return object;
}

// An object argument whose "ClassName" names a registered class deriving from T.
template <class T>
std::unique_ptr<T> ReadClassedArgument(const nlohmann::json& value, std::string_view param) {
  std::unique_ptr<json::TPersistent> object;
  try {
    object = json::ReadNewObject(json::TJson(value));
  } catch (const json::EJsonReadError& e) {
    throw rest::EArgumentError(std::string(param) + ": " + e.what());
  }
  if (!object)
    throw rest::EArgumentError(std::string(param) + ": no object was given");
  if (!dynamic_cast<T*>(object.get()))
    throw rest::EArgumentError(std::string(param) + ": the class " + object->ClassInfo().Name() +
                               " is not allowed here");
  return std::unique_ptr<T>(static_cast<T*>(object.release()));
}

// A name/value pair object handed over as its raw text (rest::TValueKind::RawJson), so that
// repeated names survive; "null" gives no pairs.
TRawValuePairs ReadPairsArgument(const nlohmann::json& rawText, std::string_view param);

} // namespace scrivana

namespace scrivana::rest {

// A class of the published-properties layer: a JSON object of its published members, without
// "ClassName" when written.
template <class T>
requires std::derived_from<T, json::TPersistent>
struct TArgCodec<T> {
  static constexpr TValueKind Kind = TValueKind::Object;
  static T Read(const nlohmann::json& value, std::string_view param) {
    return ReadObjectArgument<T>(value, param);
  }
  static void Write(std::string& out, const T& value) { out += json::WriteObjectText(value); }
};

// Name/value pairs keep their order and repeated names both ways.
template <> struct TArgCodec<TRawValuePairs> {
  static constexpr TValueKind Kind = TValueKind::RawJson;
  static TRawValuePairs Read(const nlohmann::json& value, std::string_view param) {
    return ReadPairsArgument(value, param);
  }
  static void Write(std::string& out, const TRawValuePairs& value) {
    out += TPairDynArraySerializer::Writer(value);
  }
};

// A list of objects of any registered class deriving from T, each opening with its
// "ClassName".
template <class T>
requires std::derived_from<T, json::TPersistent>
struct TArgCodec<std::vector<std::unique_ptr<T>>> {
  static constexpr TValueKind Kind = TValueKind::Array;
  static std::vector<std::unique_ptr<T>> Read(const nlohmann::json& value, std::string_view param) {
    std::vector<std::unique_ptr<T>> items;
    items.reserve(value.size());
    for (const nlohmann::json& item : value) {
      if (!item.is_object())
        throw EArgumentError(std::string(param) + ": every item must be an object");
      items.push_back(ReadClassedArgument<T>(item, param));
    }
    return items;
  }
  static void Write(std::string& out, const std::vector<std::unique_ptr<T>>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0)
        out += ',';
      out += json::WriteObjectText(*items[i], true);
    }
    out += ']';
  }
};

// A collection of one fixed class: an array of its items' objects, written as text so that
// member order and repeated pair names survive.
template <class Item> struct TArgCodec<json::TCollection<Item>> {
  static void Write(std::string& out, const json::TCollection<Item>& items) {
    out += '[';
    bool first = true;
    for (const Item& item : items) {
      if (!first)
        out += ',';
      first = false;
      out += json::WriteObjectText(item);
    }
    out += ']';
  }
};

} // namespace scrivana::rest
