/*
 * Computes SHA-256 and SHA-1 digests with OpenSSL's EVP interface. Each digest is written into a
 * buffer big enough for any digest and then trimmed to the length OpenSSL reports.
 */
#include "platform/crypto/digest.h"

#include "platform/crypto/detail/openssl_error.h"

#include <openssl/evp.h>

namespace scrivana::crypto {

std::string Sha256(std::string_view data) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_sha256(), nullptr) != 1)
    detail::ThrowCryptoError("SHA-256 failed");
  // The buffer fits any digest; SHA-256 reports 32, so the string shrinks to those 32 raw bytes.
  digest.resize(size);
  return digest;
}

std::string Sha256(std::string_view first, std::string_view second) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  // Evaluation stops at the first failing step, including a null context, so the context is freed
  // once below on every path before any throw.
  const bool done =
      context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(context, first.data(), first.size()) == 1 &&
      EVP_DigestUpdate(context, second.data(), second.size()) == 1 &&
      EVP_DigestFinal_ex(context, reinterpret_cast<unsigned char*>(digest.data()), &size) == 1;
  EVP_MD_CTX_free(context);
  if (!done)
    detail::ThrowCryptoError("SHA-256 failed");
  digest.resize(size);
  return digest;
}

std::string Sha1(std::string_view data) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_sha1(), nullptr) != 1)
    detail::ThrowCryptoError("SHA-1 failed");
  digest.resize(size);
  return digest;
}

} // namespace scrivana::crypto
