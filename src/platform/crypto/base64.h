#pragma once

#include <string>
#include <string_view>

namespace scrivana::crypto {

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding) on one line: no line breaks,
// whatever the length.
std::string EncodeBase64(std::string_view bytes);

// The bytes of text written as EncodeBase64 writes it. Throws ECryptoError for anything else:
// a length that is not a multiple of four, a character outside the alphabet (line breaks and
// blanks included), padding anywhere but at the end.
std::string DecodeBase64(std::string_view text);

} // namespace scrivana::crypto
