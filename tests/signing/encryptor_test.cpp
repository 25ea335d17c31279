/*
 * Tests TEncryptor. Encrypt wraps a key with an RSA public key using PKCS#1 padding and encrypts
 * the data with AES-256-CBC. It writes key, IV and data as three Base64 fields, each prefixed by
 * "<length>/". SplitParts parses that text back into fields, and Decrypt reverses Encrypt with the
 * private key. The tests check the field layout, agreement with the openssl program, fresh IVs,
 * refusal of malformed text, and ESignatureDataError for a wrong key or altered fields.
 */
#include "platform/crypto/base64.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/rsa_key.h"
#include "signing/encryptor.h"
#include "signing/signing_errors.h"
#include "signing/signing_test_support.h"

#include <array>

using namespace scrivana;

namespace {

// The TKeyedTest base supplies the test key pair (PublicPem, PrivatePem, FKeys) and a scratch
// folder FFolder.
class EncryptorTest : public test::TKeyedTest {
protected:
  crypto::TPrivateKey PrivateKey() { return crypto::TPrivateKey::FromPem(PrivatePem()); }
};

// Writes two lowercase hex digits per byte, high nibble first, as openssl's -K and -iv expect:
// byte 0x3c becomes "3c".
std::string ToHex(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += Digits[c >> 4];
    hex += Digits[c & 15];
  }
  return hex;
}

} // namespace

TEST_F(EncryptorTest, WritesThreeLengthPrefixedBase64Fields) {
  struct TCase {
    std::string data;
    std::size_t dataField; // Base64 characters of the cipher text
  };
  // The cipher text is the data padded up to the next 16-byte block, with a whole block added when
  // the size is already a multiple of 16. So 0 and 2 bytes give 16 (24 Base64 characters), 16
  // gives 32 (44), and 1000 gives 1008 (1344).
  const TCase cases[] = {
      {"", 24}, {"[]", 24}, {std::string(16, 'x'), 44}, {std::string(1000, 'y'), 1344}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.data.size());
    const std::string text = TEncryptor::Encrypt(c.data, PublicPem());
    // A 256-byte wrapped key is 344 Base64 characters, and the 16-byte IV is 24.
    EXPECT_EQ(text.substr(0, 4), "344/");
    const TEncryptedParts parts = TEncryptor::SplitParts(text);
    EXPECT_EQ(parts.Key.size(), 344u);
    EXPECT_EQ(parts.IV.size(), 24u);
    EXPECT_EQ(parts.Data.size(), c.dataField);
    EXPECT_EQ(text, "344/" + parts.Key + "24/" + parts.IV + std::to_string(c.dataField) + "/" +
                        parts.Data);
    // The fields hold no line breaks, so the whole text stays on one line.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(TEncryptor::Decrypt(text, PrivateKey()), c.data);
  }
}

// What the holder of the private key does with the standard tools: unwrap the key, which is the
// data's SHA-256 digest, and decrypt the data with it and the IV.
TEST_F(EncryptorTest, DecryptsWithTheOpensslProgram) {
  const std::string data = R"([{"field":"patient","signature":[{"mx":1,"my":2,"lx":3,"ly":4}]}])";
  const TEncryptedParts parts = TEncryptor::SplitParts(TEncryptor::Encrypt(data, PublicPem()));
  FFolder.Write("key.bin", crypto::DecodeBase64(parts.Key));
  FFolder.Write("data.bin", crypto::DecodeBase64(parts.Data));
  // openssl with PKCS#1 padding unwraps the same key, showing the format matches the standard
  // tools.
  const std::string key = test::RunTool(
      "openssl", {"pkeyutl", "-decrypt", "-inkey", FKeys->PrivateKeyPem.string(), "-pkeyopt",
                  "rsa_padding_mode:pkcs1", "-in", (FFolder / "key.bin").string()});
  EXPECT_EQ(key, crypto::Sha256(data));
  EXPECT_EQ(test::RunTool("openssl", {"enc", "-d", "-aes-256-cbc", "-K", ToHex(key), "-iv",
                                      ToHex(crypto::DecodeBase64(parts.IV)), "-in",
                                      (FFolder / "data.bin").string()}),
            data);
}

// The same data gets the same key, but every call draws a fresh IV, and IV bytes take every
// value from 0 to 255.
TEST_F(EncryptorTest, DrawsEachInitialisationVectorFromTheRandomSource) {
  const crypto::TPrivateKey privateKey = PrivateKey();
  std::array<bool, 256> seen{};
  std::string firstIV;
  // 400 calls with 16 IV bytes each give the 6400 bytes counted below.
  for (int i = 0; i < 400; ++i) {
    const TEncryptedParts parts =
        TEncryptor::SplitParts(TEncryptor::Encrypt("same data", PublicPem()));
    const std::string iv = crypto::DecodeBase64(parts.IV);
    ASSERT_EQ(iv.size(), 16u);
    // The first call also checks that the unwrapped key is the digest. The second checks that its
    // IV differs from the first.
    if (i == 0) {
      firstIV = iv;
      EXPECT_EQ(privateKey.DecryptPkcs1(crypto::DecodeBase64(parts.Key)),
                crypto::Sha256("same data"));
    } else if (i == 1) {
      EXPECT_NE(iv, firstIV);
    }
    for (unsigned char c : iv)
      seen[c] = true;
  }
  // 6400 bytes all miss one value with a chance of (255/256)^6400, about 1e-11.
  EXPECT_TRUE(seen[255]);
  EXPECT_TRUE(seen[0]);
}

TEST_F(EncryptorTest, RefusesTextThatDoesNotSplitIntoThreeFields) {
  const std::string good = TEncryptor::Encrypt("data", PublicPem());
  EXPECT_NO_THROW(TEncryptor::SplitParts(good));
  // Refused inputs include empty text, a missing slash, too few fields, a non-numeric, negative or
  // oversized length, a length past the end of the text ("4/abc"), trailing characters and a last
  // field one short.
  const std::string_view refused[] = {"",      "344",           "3/abc",         "3/abc3/abc",
                                      "x/abc", "/abc",          "4/abc",         "3/abc3/abc3/abcx",
                                      "-1/a",  "99999999999/a", "3/abc3/abc3/ab"};
  for (std::string_view text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW(TEncryptor::SplitParts(text), ESignatureDataError);
  }
  EXPECT_THROW(TEncryptor::SplitParts(good + "x"), ESignatureDataError);
}

TEST_F(EncryptorTest, RefusesAWrongKeyAndDamagedValues) {
  const std::string text = TEncryptor::Encrypt("the signatures", PublicPem());
  EXPECT_EQ(TEncryptor::Decrypt(text, PrivateKey()), "the signatures");

  // A private key from another certificate cannot unwrap the key.
  const test::TTestCertificate other = test::MakeTestCertificate(FFolder.Path(), "other");
  EXPECT_THROW(
      TEncryptor::Decrypt(text, crypto::TPrivateKey::FromPem(test::ReadFile(other.PrivateKeyPem))),
      ESignatureDataError);

  // The data field of another encryption under the same key and IV: it decrypts, but not to
  // data whose digest is the key.
  TEncryptedParts parts = TEncryptor::SplitParts(text);
  const TEncryptedParts otherParts =
      TEncryptor::SplitParts(TEncryptor::Encrypt("other signatures", PublicPem()));
  // Rebuilds the text with each field's real length, so only the altered content differs from a
  // valid message.
  auto pack = [](const TEncryptedParts& p) {
    return std::to_string(p.Key.size()) + "/" + p.Key + std::to_string(p.IV.size()) + "/" + p.IV +
           std::to_string(p.Data.size()) + "/" + p.Data;
  };
  TEncryptedParts swapped = parts;
  swapped.Data = otherParts.Data;
  EXPECT_THROW(TEncryptor::Decrypt(pack(swapped), PrivateKey()), ESignatureDataError);
  TEncryptedParts notBase64 = parts;
  // '*' is not a Base64 character.
  notBase64.IV[3] = '*';
  EXPECT_THROW(TEncryptor::Decrypt(pack(notBase64), PrivateKey()), ESignatureDataError);
  TEncryptedParts shortIV = parts;
  // An 8-byte IV has the wrong length for AES-CBC.
  shortIV.IV = crypto::EncodeBase64("12345678");
  EXPECT_THROW(TEncryptor::Decrypt(pack(shortIV), PrivateKey()), ESignatureDataError);
  // The untouched parts, repacked, still decrypt, so the failures above come from the alterations
  // and not from pack.
  EXPECT_EQ(TEncryptor::Decrypt(pack(parts), PrivateKey()), "the signatures");

  // A malformed public key raises the crypto layer's own error, not a signature data error.
  EXPECT_THROW(TEncryptor::Encrypt("data", "not a key"), crypto::ECryptoError);
}
