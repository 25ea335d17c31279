/*
 * Base64 encoding and strict decoding on OpenSSL's block functions, with long inputs split into
 * whole-group calls. Decoding may drop blanks first, then checks size, length and alphabet itself
 * before any decoding, and trims the zero bytes OpenSSL gives for padding.
 */
#include "platform/crypto/base64.h"

#include "platform/crypto/crypto_error.h"

#include <algorithm>
#include <openssl/evp.h>

namespace scrivana::crypto {
namespace {

// EVP_EncodeBlock and EVP_DecodeBlock take an int length; whole groups of this many bytes
// (characters) at a time keep every call far below it without splitting a group.
constexpr std::size_t BytesPerCall = 3 * 1024 * 1024;
// 3 MiB of bytes per call is 4 MiB of characters.
constexpr std::size_t CharactersPerCall = BytesPerCall / 3 * 4;

bool IsAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

} // namespace

std::string EncodeBase64(std::string_view bytes) {
  // Room for the fully padded text plus the terminating NUL EVP_EncodeBlock writes: 5 bytes get 9
  // characters of room and 8 written.
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  std::size_t written = 0;
  // Every call but the last takes a multiple of 3 bytes, so "=" can appear only at the very end.
  for (std::size_t offset = 0; offset < bytes.size(); offset += BytesPerCall) {
    const std::size_t count = std::min(BytesPerCall, bytes.size() - offset);
    written += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written),
                               reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                               static_cast<int>(count));
  }
  text.resize(written);
  return text;
}

std::string DecodeBase64(std::string_view text, TBase64Blanks blanks) {
  // The copy is made only when a blank is present; it is decoded again with Refused so the
  // recursion ends.
  if (blanks == TBase64Blanks::Skipped && text.find_first_of(" \t\r\n") != std::string_view::npos) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
        compact += c;
    return DecodeBase64(compact, TBase64Blanks::Refused);
  }
  // Estimated from the length alone, three bytes per four characters, before any work is done.
  if (text.size() / 4 * 3 > MaxBase64Bytes)
    throw ECryptoError("Base64 text of " + std::to_string(text.size()) +
                       " characters: it would decode to more than " +
                       std::to_string(MaxBase64Bytes >> 20) + " MiB");
  if (text.size() % 4 != 0)
    throw ECryptoError("Base64 text of " + std::to_string(text.size()) +
                       " characters, not a multiple of four");
  std::size_t padding = 0;
  // "QQ==" counts 2 and "QUI=" 1; a non-empty text is at least 4 characters here, so the index is
  // in range.
  if (!text.empty() && text.back() == '=')
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  // Padding characters are left out of the check, so an "=" anywhere else fails as a character
  // outside the alphabet.
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (!IsAlphabet(text[i]))
      throw ECryptoError("not Base64: unexpected character at offset " + std::to_string(i));

  std::string bytes(text.size() / 4 * 3, '\0');
  std::size_t written = 0;
  // CharactersPerCall is a multiple of 4, so no call splits a group and only the last can hold
  // padding.
  for (std::size_t offset = 0; offset < text.size(); offset += CharactersPerCall) {
    const std::size_t count = std::min(CharactersPerCall, text.size() - offset);
    const int decoded = EVP_DecodeBlock(
        reinterpret_cast<unsigned char*>(bytes.data() + written),
        reinterpret_cast<const unsigned char*>(text.data() + offset), static_cast<int>(count));
    if (decoded < 0)
      throw ECryptoError("not Base64");
    written += static_cast<std::size_t>(decoded);
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  bytes.resize(written - padding);
  return bytes;
}

} // namespace scrivana::crypto
