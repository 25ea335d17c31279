#pragma once

#include "platform/http/http_types.h"

#include <string>
#include <string_view>

// Lines on stderr, which the journal keeps: start, stop and failures, one line each.
namespace scrivana {

// The text with every CR and LF turned into a blank.
std::string OneLine(std::string text);

// "ScrivanaLinkService: unexpected failure in <method> <URL>: <what>", on one line, the URL's
// secrets masked as the request log masks them (root is the REST root, "scrivana").
std::string UnexpectedFailureLine(std::string_view root, const http::THttpRequest& request,
                                  std::string_view what);

// Writes UnexpectedFailureLine on stderr. Never throws.
void ReportUnexpectedFailure(std::string_view root, const http::THttpRequest& request,
                             std::string_view what) noexcept;

} // namespace scrivana
