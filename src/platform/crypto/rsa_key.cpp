/*
 * Loads RSA keys from PEM and does PKCS#1 v1.5 encryption with the public key and decryption with
 * the private key. Each key class holds a shared pointer to an immutable TImpl that owns the
 * EVP_PKEY, so copies share one key. Every operation makes its own EVP_PKEY_CTX and leaves the
 * shared key untouched. Loading rejects keys that are not RSA.
 */
#include "platform/crypto/rsa_key.h"

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/detail/openssl_error.h"
#include "platform/crypto/detail/openssl_handles.h"

#include <cstring>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace scrivana::crypto {

struct TPublicKey::TImpl {
  detail::TPkey Key;
};

struct TPrivateKey::TImpl {
  detail::TPkey Key;
};

namespace {

// EVP_PKEY_is_a checks the key type, so an EC key fails here with a plain message.
void CheckRsa(EVP_PKEY* key, const char* what) {
  if (EVP_PKEY_is_a(key, "RSA") != 1)
    throw ECryptoError(std::string(what) + " is not an RSA key");
}

// A fresh context for each call; nullptr selects the default library context and properties.
detail::TPkeyContext MakeContext(EVP_PKEY* key) {
  detail::TPkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!context)
    detail::ThrowCryptoError("cannot use the RSA key");
  return context;
}

// Hands the password to PEM_read_bio_PrivateKey without copying it anywhere else.
int PasswordCallback(char* buffer, int size, int, void* user) noexcept {
  // user is the TSecret passed through FromPem. A password longer than OpenSSL's buffer returns
  // -1, which makes the read fail. No terminator is written, because the returned length tells
  // OpenSSL how many bytes count.
  const TSecret& password = *static_cast<const TSecret*>(user);
  if (password.Size() > static_cast<std::size_t>(size))
    return -1;
  std::memcpy(buffer, password.Data(), password.Size());
  return static_cast<int>(password.Size());
}

} // namespace

TPublicKey::TPublicKey(std::shared_ptr<const TImpl> impl) : FImpl(std::move(impl)) {}

TPublicKey TPublicKey::FromPem(std::string_view pem) {
  detail::TBio bio = detail::MemoryBio(pem.data(), pem.size());
  detail::TPkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key)
    detail::ThrowCryptoError("not a PEM public key (SubjectPublicKeyInfo)");
  CheckRsa(key.get(), "the public key");
  auto impl = std::make_shared<TImpl>();
  impl->Key = std::move(key);
  return TPublicKey(std::move(impl));
}

// The modulus length in bytes, which is the largest output of one operation: 256 for a 2048-bit
// key.
std::size_t TPublicKey::Size() const {
  return static_cast<std::size_t>(EVP_PKEY_get_size(FImpl->Key.get()));
}

std::string TPublicKey::EncryptPkcs1(std::string_view data) const {
  // PKCS#1 v1.5 padding takes at least 11 bytes, so a 2048-bit key (256 bytes) fits up to 245
  // bytes of data; 246 bytes throw before OpenSSL is called.
  if (data.size() + 11 > Size())
    throw ECryptoError("RSA PKCS#1 v1.5: " + std::to_string(data.size()) +
                       " bytes do not fit a key of " + std::to_string(Size()) + " bytes");
  detail::TPkeyContext context = MakeContext(FImpl->Key.get());
  if (EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1)
    detail::ThrowCryptoError("RSA encryption set-up failed");
  std::size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // This first call has no output buffer and only reports the ciphertext size to allocate.
  if (EVP_PKEY_encrypt(context.get(), nullptr, &size, in, data.size()) != 1)
    detail::ThrowCryptoError("RSA encryption failed");
  std::string cipher(size, '\0');
  if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(cipher.data()), &size, in,
                       data.size()) != 1)
    detail::ThrowCryptoError("RSA encryption failed");
  cipher.resize(size);
  return cipher;
}

TPrivateKey::TPrivateKey(std::shared_ptr<const TImpl> impl) : FImpl(std::move(impl)) {}

TPrivateKey TPrivateKey::FromPem(std::string_view pem, const TSecret& password) {
  detail::TBio bio = detail::MemoryBio(pem.data(), pem.size());
  detail::TPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback,
                                            const_cast<TSecret*>(&password)));
  if (!key)
    detail::ThrowCryptoError("not a PEM private key, or the password does not open it");
  CheckRsa(key.get(), "the private key");
  auto impl = std::make_shared<TImpl>();
  impl->Key = std::move(key);
  return TPrivateKey(std::move(impl));
}

std::size_t TPrivateKey::Size() const {
  return static_cast<std::size_t>(EVP_PKEY_get_size(FImpl->Key.get()));
}

std::string TPrivateKey::DecryptPkcs1(std::string_view cipher) const {
  detail::TPkeyContext context = MakeContext(FImpl->Key.get());
  if (EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1)
    detail::ThrowCryptoError("RSA decryption set-up failed");
  // PKCS#1 v1.5 plaintext is shorter than the modulus, so Size() bytes suffice; size goes in as
  // that capacity and comes back as the real length.
  std::string plain(Size(), '\0');
  std::size_t size = plain.size();
  if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &size,
                       reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()) != 1)
    detail::ThrowCryptoError("RSA decryption failed (wrong key or damaged data)");
  plain.resize(size);
  return plain;
}

} // namespace scrivana::crypto
