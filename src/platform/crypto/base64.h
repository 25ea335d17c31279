#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scrivana::crypto {

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding) on one line: no line breaks,
// whatever the length.
std::string EncodeBase64(std::string_view bytes);

// Whether blanks (space, tab, CR, LF) may stand between the characters, as where a text is
// broken into lines.
enum class TBase64Blanks { Refused, Skipped };

// Base64 text that would decode to more bytes than this is refused before it is decoded: the one
// limit of every reader of Base64 from outside (signature data, images of report templates).
inline constexpr std::size_t MaxBase64Bytes = std::size_t(64) << 20;

// The bytes of text written as EncodeBase64 writes it (blanks aside when they are Skipped).
// Throws ECryptoError for anything else: a length that is not a multiple of four, a character
// outside the alphabet, padding anywhere but at the end, more than MaxBase64Bytes.
std::string DecodeBase64(std::string_view text, TBase64Blanks blanks = TBase64Blanks::Refused);

} // namespace scrivana::crypto
