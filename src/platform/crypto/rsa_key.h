#pragma once

#include "platform/crypto/secret.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace scrivana::crypto {

// An RSA public key. Copies share the same immutable key; safe to use from several threads.
class TPublicKey {
public:
  // Reads a PEM "PUBLIC KEY" block (SubjectPublicKeyInfo). Throws ECryptoError when the text holds
  // no such block or the key is not RSA.
  static TPublicKey FromPem(std::string_view pem);

  // The modulus size in bytes (256 for a 2048-bit key).
  std::size_t Size() const;

  // RSAES-PKCS1-v1_5 encryption of data, which must be at most Size() - 11 bytes; the result is
  // Size() bytes. Each call uses fresh random padding.
  std::string EncryptPkcs1(std::string_view data) const;

private:
  struct TImpl;
  explicit TPublicKey(std::shared_ptr<const TImpl> impl);
  std::shared_ptr<const TImpl> FImpl;
};

// An RSA private key. Copies share the same immutable key; safe to use from several threads.
class TPrivateKey {
public:
  // Reads a PEM private key ("PRIVATE KEY", "RSA PRIVATE KEY" or "ENCRYPTED PRIVATE KEY", then
  // with password). Throws ECryptoError when the text holds no RSA private key or the password
  // does not open it.
  static TPrivateKey FromPem(std::string_view pem, const TSecret& password = {});

  std::size_t Size() const;

  // Decrypts a TPublicKey::EncryptPkcs1 result made with the matching public key. Throws
  // ECryptoError when it does not decrypt (a wrong key, damaged bytes).
  std::string DecryptPkcs1(std::string_view cipher) const;

private:
  struct TImpl;
  explicit TPrivateKey(std::shared_ptr<const TImpl> impl);
  std::shared_ptr<const TImpl> FImpl;
};

} // namespace scrivana::crypto
