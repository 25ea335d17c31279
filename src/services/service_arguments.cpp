/*
 * Builds call results and reads the raw-text pairs argument for the service binder. Answer wraps
 * already-parsed JSON values. AnswerText sends text that is already serialized as a custom 200
 * answer, so member order and repeated names in it survive. ReadPairsArgument parses a pairs
 * object from its raw text and turns anything else into an EArgumentError.
 */
#include "services/service_arguments.h"

namespace scrivana {

rest::TCallResult Answer(nlohmann::json values) {
  rest::TCallResult result;
  result.Values = std::move(values);
  return result;
}

// The text is spliced in as it stands: valuesText {"a":"1"} gives the body {"result":[{"a":"1"}]}.
rest::TCallResult AnswerText(std::string_view valuesText) {
  rest::TCallResult result;
  result.Custom = rest::TServiceCustomAnswer{"Content-Type: application/json; charset=UTF-8",
                                             "{\"result\":[" + std::string(valuesText) + "]}", 200};
  return result;
}

TRawValuePairs ReadPairsArgument(const nlohmann::json& rawText, std::string_view param) {
  const std::string& text = rawText.get_ref<const std::string&>();
  TRawValuePairs pairs;
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t first = 0;
  while (first < text.size() && isBlank(text[first]))
    ++first;
  // Only the exact text "null", after leading blanks, gives no pairs; every other text must be a
  // pairs object.
  if (text.compare(first, std::string::npos, "null") == 0)
    return pairs;
  bool valid = false;
  std::size_t end = TPairDynArraySerializer::Reader(pairs, text, 0, valid);
  // Trailing blanks are skipped, so a valid object must end the text exactly; any other character
  // left over makes the argument fail.
  if (valid) {
    while (end < text.size() && isBlank(text[end]))
      ++end;
  }
  if (!valid || end != text.size())
    throw rest::EArgumentError(std::string(param) +
                               ": expected an object whose members are all strings");
  return pairs;
}

} // namespace scrivana
