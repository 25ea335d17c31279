#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scrivana::crypto {

inline constexpr std::size_t Aes256KeySize = 32;
inline constexpr std::size_t AesBlockSize = 16;

// AES-256 in CBC mode with PKCS#7 padding: the result is 1 to 16 bytes longer than plain, a
// whole number of blocks (an empty plain text gives one block of padding). key holds 32 bytes
// and iv 16; any other size throws ECryptoError.
std::string Aes256CbcEncrypt(std::string_view plain, std::string_view key, std::string_view iv);

// The inverse of Aes256CbcEncrypt. Throws ECryptoError for a key or iv of the wrong size, a
// cipher text that is not a whole number of blocks, or padding that does not check out (a wrong
// key usually shows as the latter).
std::string Aes256CbcDecrypt(std::string_view cipher, std::string_view key, std::string_view iv);

} // namespace scrivana::crypto
