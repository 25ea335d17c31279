/*
 * AES-256-CBC encryption and decryption through OpenSSL's EVP cipher interface. Both entry points
 * check key and IV sizes and then share one routine that feeds the input in chunks and finishes
 * with the padding step.
 */
#include "platform/crypto/aes_cbc.h"

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/detail/openssl_error.h"
#include "platform/crypto/detail/openssl_handles.h"

#include <algorithm>
#include <climits>

namespace scrivana::crypto {
namespace {

void CheckSizes(std::string_view key, std::string_view iv) {
  if (key.size() != Aes256KeySize)
    throw ECryptoError("AES-256 key of " + std::to_string(key.size()) + " bytes, not 32");
  if (iv.size() != AesBlockSize)
    throw ECryptoError("AES initialisation vector of " + std::to_string(iv.size()) +
                       " bytes, not 16");
}

std::string Run(bool encrypt, std::string_view input, std::string_view key, std::string_view iv) {
  detail::TCipherContext context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                        reinterpret_cast<const unsigned char*>(key.data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1)
    detail::ThrowCryptoError("AES-256-CBC set-up failed");
  // One block beyond the input is the most PKCS#7 padding adds on encryption; decryption never
  // writes more than its input.
  std::string output(input.size() + AesBlockSize, '\0');
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < input.size();) {
    // EVP_CipherUpdate takes an int length, so chunks of at most INT_MAX/2 keep each call within
    // range; the context carries partial blocks, so chunk ends need not fall on block ends.
    const std::size_t chunk = std::min<std::size_t>(input.size() - offset, INT_MAX / 2);
    int length = 0;
    if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(output.data() + written),
                         &length, reinterpret_cast<const unsigned char*>(input.data() + offset),
                         static_cast<int>(chunk)) != 1)
      detail::ThrowCryptoError(encrypt ? "AES-256-CBC encryption failed"
                                       : "AES-256-CBC decryption failed");
    written += static_cast<std::size_t>(length);
    offset += chunk;
  }
  int length = 0;
  // On encryption this writes the padded last block; on decryption it checks and removes the
  // padding, and a wrong key usually fails here.
  if (EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char*>(output.data() + written),
                         &length) != 1)
    detail::ThrowCryptoError(encrypt ? "AES-256-CBC encryption failed"
                                     : "AES-256-CBC decryption failed (wrong key or damaged data)");
  // Encrypting 20 bytes: the update writes 16, the final step 16 more, giving 32.
  output.resize(written + static_cast<std::size_t>(length));
  return output;
}

} // namespace

std::string Aes256CbcEncrypt(std::string_view plain, std::string_view key, std::string_view iv) {
  CheckSizes(key, iv);
  return Run(true, plain, key, iv);
}

std::string Aes256CbcDecrypt(std::string_view cipher, std::string_view key, std::string_view iv) {
  CheckSizes(key, iv);
  // Checked before OpenSSL so that a truncated or empty cipher text fails with its length in the
  // message.
  if (cipher.size() % AesBlockSize != 0 || cipher.empty())
    throw ECryptoError("AES-256-CBC cipher text of " + std::to_string(cipher.size()) +
                       " bytes, not a whole number of blocks");
  return Run(false, cipher, key, iv);
}

} // namespace scrivana::crypto
