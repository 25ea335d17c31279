/*
 * Produces and reads the three-field text described for TEncryptor. Encrypt loads the public key
 * and takes the SHA-256 digest of the data as the AES key. It wraps that key with RSA and writes
 * the wrapped key, a fresh IV and the ciphertext, each Base64, through AppendField. Decrypt runs
 * the reverse path: SplitParts and TakeField cut the fields, Decode turns them into bytes, the
 * private key unwraps the AES key, AES decrypts the data, and a digest comparison finishes the
 * check. Decrypt turns each malformed field and each crypto error it catches into
 * ESignatureDataError.
 */
#include "signing/encryptor.h"

#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/random_bytes.h"
#include "platform/crypto/rsa_key.h"
#include "platform/crypto/secret.h"
#include "signing/signing_errors.h"

#include <charconv>

namespace scrivana {
namespace {

// Writes the byte count in decimal, then a slash, then the field itself; for example "QUJD"
// becomes "4/QUJD", which TakeField reads back.
void AppendField(std::string& text, std::string_view field) {
  text += std::to_string(field.size());
  text += '/';
  text += field;
}

// One length-prefixed field from text at position; position moves past it.
std::string_view TakeField(std::string_view text, std::size_t& position, int number) {
  const std::string which = "field " + std::to_string(number);
  // The prefix must be one to nine digits ending at a slash, so an empty prefix or a length of ten
  // or more digits is refused before from_chars runs.
  const std::size_t slash = text.find('/', position);
  if (slash == std::string_view::npos || slash == position || slash - position > 9)
    throw ESignatureDataError("Damaged signature data: " + which + " has no length");
  std::size_t length = 0;
  const auto result = std::from_chars(text.data() + position, text.data() + slash, length);
  // from_chars must consume every byte up to the slash, so a sign, blank or letter inside the
  // prefix is refused.
  if (result.ec != std::errc() || result.ptr != text.data() + slash)
    throw ESignatureDataError("Damaged signature data: the length of " + which +
                              " is not a number");
  // The check compares the length with what remains after the slash rather than adding it to
  // slash, so a large length cannot wrap around. Example: in "3/abc" the slash is at 1, three
  // bytes remain, the field is "abc" and position ends at 5.
  if (length > text.size() - slash - 1)
    throw ESignatureDataError("Damaged signature data: " + which + " runs past the end");
  position = slash + 1 + length;
  return text.substr(slash + 1, length);
}

// The argument what only names the field in the error message.
std::string Decode(std::string_view field, const char* what) {
  try {
    return crypto::DecodeBase64(field);
  } catch (const crypto::ECryptoError&) {
    throw ESignatureDataError(std::string("Damaged signature data: the ") + what +
                              " is not Base64");
  }
}

} // namespace

std::string TEncryptor::Encrypt(std::string_view data, std::string_view publicKeyPem) {
  const crypto::TPublicKey publicKey = crypto::TPublicKey::FromPem(publicKeyPem);
  // The key is the digest of the data itself, so the same data always gets the same key; the
  // random IV keeps two encryptions of it apart.
  crypto::TSecret key(crypto::Sha256(data));
  // The IV is one AES block long; Decrypt refuses any other size.
  const std::string iv = crypto::RandomBytes(crypto::AesBlockSize);
  std::string text;
  AppendField(text, crypto::EncodeBase64(publicKey.EncryptPkcs1(key.View())));
  AppendField(text, crypto::EncodeBase64(iv));
  AppendField(text, crypto::EncodeBase64(crypto::Aes256CbcEncrypt(data, key.View(), iv)));
  return text;
}

TEncryptedParts TEncryptor::SplitParts(std::string_view text) {
  std::size_t position = 0;
  TEncryptedParts parts;
  parts.Key = TakeField(text, position, 1);
  parts.IV = TakeField(text, position, 2);
  parts.Data = TakeField(text, position, 3);
  if (position != text.size())
    throw ESignatureDataError("Damaged signature data: text after the third field");
  return parts;
}

std::string TEncryptor::Decrypt(std::string_view text, const crypto::TPrivateKey& privateKey) {
  const TEncryptedParts parts = SplitParts(text);
  const std::string wrappedKey = Decode(parts.Key, "key");
  const std::string iv = Decode(parts.IV, "initialisation vector");
  const std::string cipher = Decode(parts.Data, "data");
  // The size of the IV is checked before any private-key work is done.
  if (iv.size() != crypto::AesBlockSize)
    throw ESignatureDataError("Damaged signature data: an initialisation vector of " +
                              std::to_string(iv.size()) + " bytes");
  crypto::TSecret key;
  try {
    // A key that does not unwrap and an unwrapped key of the wrong size give the same message, so
    // nothing that is not an AES-256 key reaches the decryption.
    key = crypto::TSecret(privateKey.DecryptPkcs1(wrappedKey));
  } catch (const crypto::ECryptoError&) {
    throw ESignatureDataError("The signature data does not decrypt with this key");
  }
  if (key.Size() != crypto::Aes256KeySize)
    throw ESignatureDataError("The signature data does not decrypt with this key");
  std::string data;
  try {
    data = crypto::Aes256CbcDecrypt(cipher, key.View(), iv);
  } catch (const crypto::ECryptoError&) {
    throw ESignatureDataError("Damaged signature data: the data does not decrypt");
  }
  // The key is the digest of the data: anything else was damaged or made up.
  if (crypto::Sha256(data) != key.View())
    throw ESignatureDataError("Damaged signature data: the data does not match its key");
  return data;
}

} // namespace scrivana
