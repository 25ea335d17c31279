#pragma once

#include <optional>
#include <string_view>

namespace scrivana::access {

// The credential of an "Authorization: Bearer <credential>" header value: the scheme matched in
// any letter case, one or more spaces, then a token68 (letters, digits, "-._~+/" and trailing
// "="), nothing after it but spaces. Nothing for an empty value, another scheme, an empty or
// malformed credential, or one longer than 4096 characters.
std::optional<std::string_view> ReadBearerCredential(std::string_view authorization);

} // namespace scrivana::access
