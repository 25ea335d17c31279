/*
 * Turns a JSON argument into the text list that a bound method's std::vector<std::string>
 * parameter receives, and refuses the whole argument if any item is not a string.
 */
#include "platform/rest/service_binding.h"

namespace scrivana::rest {

std::vector<std::string> TArgCodec<std::vector<std::string>>::Read(const nlohmann::json& value,
                                                                   std::string_view param) {
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const nlohmann::json& item : value) {
    if (!item.is_string())
      throw EArgumentError(std::string(param) + ": every item must be a string");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

} // namespace scrivana::rest
