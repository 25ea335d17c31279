#pragma once

#include "platform/http/http_types.h"

#include <string_view>

// The answers the router writes itself.
namespace scrivana::rest::detail {

inline constexpr std::string_view JsonContentType = "application/json; charset=UTF-8";

// Replaces whatever was set with status and the framework's error body.
void AnswerError(http::THttpResponse& response, unsigned status, std::string_view text);

} // namespace scrivana::rest::detail
