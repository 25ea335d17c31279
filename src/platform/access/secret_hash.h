#pragma once

#include <string>
#include <string_view>

namespace scrivana::access {

// "sha256:" and the hexadecimal SHA-256 of a secret of at least 128 random bits (a device's
// secret): a lookup key that does not reveal the secret. Such secrets need no salt.
std::string SecretDigest(std::string_view secret);

// The lower-case hexadecimal text of bytes.
std::string HexText(std::string_view bytes);

// Whether a and b are equal, in a time that depends on their lengths only.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// A new credential: count random bytes in the URL-safe Base64 alphabet, without padding.
std::string NewCredential(std::size_t count = 32);

} // namespace scrivana::access
