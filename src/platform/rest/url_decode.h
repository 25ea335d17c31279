#pragma once

#include <string>
#include <string_view>

namespace scrivana::rest {

// Decodes "%" followed by two hex digits into that byte, and with plusAsBlank "+" into a blank.
// A "%" not followed by two hex digits stays as it is. The result may hold any byte, NUL and
// invalid UTF-8 included: callers check what they accept.
std::string UrlDecode(std::string_view text, bool plusAsBlank);

} // namespace scrivana::rest
