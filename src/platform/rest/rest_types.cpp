#include "platform/rest/rest_types.h"

namespace scrivana::rest {

std::string ErrorBody(unsigned status, std::string_view text) {
  // Replacing bytes that are not UTF-8 keeps the body valid JSON whatever a message echoes.
  const std::string escaped = nlohmann::json(std::string(text))
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string body;
  body.reserve(escaped.size() + 40);
  body += "{\r\n\"ErrorCode\":";
  body += std::to_string(status);
  body += ",\r\n\"ErrorText\":";
  body += escaped;
  body += "\r\n}";
  return body;
}

} // namespace scrivana::rest
