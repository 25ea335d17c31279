/*
 * Hexadecimal text, unsalted SHA-256 digests of secrets, a comparison through OpenSSL's
 * CRYPTO_memcmp and new URL-safe credentials.
 */
#include "platform/access/secret_hash.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/random_bytes.h"

#include <openssl/crypto.h>

namespace scrivana::access {

std::string HexText(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // High nibble first: byte 0x3A gives "3a".
    text += Digits[byte >> 4];
    text += Digits[byte & 0x0F];
  }
  return text;
}

std::string SecretDigest(std::string_view secret) {
  return "sha256:" + HexText(crypto::Sha256(secret));
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Differing lengths return at once; only equal lengths are compared in constant time.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string NewCredential(std::size_t count) {
  std::string text = crypto::EncodeBase64(crypto::RandomBytes(count));
  for (char& c : text) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  // 32 bytes encode to 44 characters ending in one "=", so the default credential has 43.
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  return text;
}

} // namespace scrivana::access
