#pragma once

#include <string>
#include <string_view>

namespace scrivana {

namespace crypto {
class TPrivateKey;
}

// The three fields of an encrypted text, each still Base64.
struct TEncryptedParts {
  std::string Key;  // the symmetric key, RSA-encrypted
  std::string IV;   // the initialisation vector
  std::string Data; // the data, AES-256-CBC-encrypted
};

// Hybrid encryption of signature data. The symmetric key is the SHA-256 digest of the data and
// the initialisation vector 16 bytes from the system's cryptographic random source; the key is
// wrapped with RSAES-PKCS1-v1_5, the data encrypted with AES-256-CBC and PKCS#7 padding. The text
// is three fields, each its length in decimal digits, "/" and its Base64 text (one line, "="
// padding): key, IV, data.
class TEncryptor {
public:
  // The encrypted text of data with the public key in publicKeyPem (PEM SubjectPublicKeyInfo).
  // Throws ECryptoError for a key that does not load. The key bytes are wiped when done.
  static std::string Encrypt(std::string_view data, std::string_view publicKeyPem);

  // Splits an encrypted text into its fields. Throws ESignatureDataError when a length is not
  // decimal digits followed by "/", runs past the end, or text is left after the third field.
  static TEncryptedParts SplitParts(std::string_view text);

  // The data back from an Encrypt text with the matching private key. Throws ESignatureDataError
  // for a text whose fields do not split or decode, a key that does not decrypt it, and data
  // whose SHA-256 digest is not the key it came with (a damaged or forged value).
  static std::string Decrypt(std::string_view text, const crypto::TPrivateKey& privateKey);
};

} // namespace scrivana
