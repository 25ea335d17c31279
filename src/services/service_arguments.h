#pragma once

#include "model/raw_value_pairs.h"
#include "platform/json/object_json.h"
#include "platform/rest/rest_types.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Reading the class-typed arguments of service calls and building their answers. Every reader
// turns an argument it cannot take into rest::EArgumentError, which the REST layer answers with
// 400 before the method has changed anything.
namespace scrivana {

// {"result":[values...]}: the out parameters in declared order, then the function result.
rest::TCallResult Answer(nlohmann::json values);
// The same from the JSON text of the values, comma-separated, for values whose member order or
// repeated member names must survive (nlohmann::json sorts members and keeps one of each name).
rest::TCallResult AnswerText(std::string_view valuesText);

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
  if (!dynamic_cast<T*>(object.get()))
    throw rest::EArgumentError(std::string(param) + ": the class " + object->ClassInfo().Name() +
                               " is not allowed here");
  return std::unique_ptr<T>(static_cast<T*>(object.release()));
}

// A name/value pair object handed over as its raw text (rest::TValueKind::RawJson), so that
// repeated names survive; "null" gives no pairs.
TRawValuePairs ReadPairsArgument(const nlohmann::json& rawText, std::string_view param);

} // namespace scrivana
