/*
 * Writes the router's error answers: clears headers, sets the status and JSON type, and builds the
 * body with ErrorBody.
 */
#include "platform/rest/detail/answers.h"

#include "platform/rest/rest_types.h"

namespace scrivana::rest::detail {

void AnswerError(http::THttpResponse& response, unsigned status, std::string_view text) {
  response.Status = status;
  response.Headers.Clear();
  response.ContentType.assign(JsonContentType);
  response.Body = ErrorBody(status, text);
}

} // namespace scrivana::rest::detail
