/*
 * Tests loading RSA keys from PEM and PKCS#1 v1.5 encryption, using one test certificate shared by
 * the whole suite. Results are cross-checked with the openssl program in both directions. Refusals
 * cover empty and non-PEM text, keys of the wrong algorithm or kind, oversized plaintext, the
 * wrong key and a shortened ciphertext.
 */
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/rsa_key.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

using namespace scrivana;

class RsaKeyTest : public testing::Test {
protected:
  // The certificate is made once for all tests of the suite. TearDownTestSuite frees it before the
  // folder that holds its files.
  static void SetUpTestSuite() {
    FFolder = new test::TTempFolder;
    FCertificate = new test::TTestCertificate(test::MakeTestCertificate(FFolder->Path()));
  }
  static void TearDownTestSuite() {
    delete FCertificate;
    delete FFolder;
  }
  static std::string Read(const std::filesystem::path& path) { return test::ReadFile(path); }

  static test::TTempFolder* FFolder;
  static test::TTestCertificate* FCertificate;
};
test::TTempFolder* RsaKeyTest::FFolder = nullptr;
test::TTestCertificate* RsaKeyTest::FCertificate = nullptr;

TEST_F(RsaKeyTest, EncryptsWhatTheOpensslProgramDecryptsAndTheOtherWayRound) {
  const auto publicKey = crypto::TPublicKey::FromPem(Read(FCertificate->PublicKeyPem));
  const auto privateKey = crypto::TPrivateKey::FromPem(Read(FCertificate->PrivateKeyPem));
  // A size of 256 bytes is a 2048-bit modulus, so every ciphertext is also 256 bytes.
  EXPECT_EQ(publicKey.Size(), 256u);
  const std::string key(32, '\x7f');

  const std::string cipher = publicKey.EncryptPkcs1(key);
  EXPECT_EQ(cipher.size(), 256u);
  // The padding holds random bytes, so encrypting the same key twice must give different
  // ciphertexts.
  EXPECT_NE(publicKey.EncryptPkcs1(key), cipher) << "the padding is random";
  FFolder->Write("cipher", cipher);
  // The program decrypts the written ciphertext with the private key file and prints the
  // plaintext, which must match the 32 bytes exactly.
  EXPECT_EQ(
      test::RunTool("openssl",
                    {"pkeyutl", "-decrypt", "-inkey", FCertificate->PrivateKeyPem.string(),
                     "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", (*FFolder / "cipher").string()}),
      key);
  EXPECT_EQ(privateKey.DecryptPkcs1(cipher), key);

  FFolder->Write("plain", "from the program");
  // In the other direction, the program encrypts and the code decrypts the file it wrote.
  test::RunTool("openssl",
                {"pkeyutl", "-encrypt", "-pubin", "-inkey", FCertificate->PublicKeyPem.string(),
                 "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", (*FFolder / "plain").string(), "-out",
                 (*FFolder / "program.cipher").string()});
  EXPECT_EQ(privateKey.DecryptPkcs1(FFolder->Read("program.cipher")), "from the program");
}

TEST_F(RsaKeyTest, RefusesKeysItCannotUse) {
  const std::string ecKey = test::RunTool(
      "openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
  FFolder->Write("ec.pem", ecKey);
  const std::string ecPublic =
      test::RunTool("openssl", {"pkey", "-in", (*FFolder / "ec.pem").string(), "-pubout"});
  struct TCase {
    std::string name;
    std::string pem;
  };
  // A private key or a certificate is refused where a bare public key is expected, as is an
  // elliptic-curve key.
  const TCase publicCases[] = {{"empty", ""},
                               {"not PEM", "hello"},
                               {"EC key", ecPublic},
                               {"private key", Read(FCertificate->PrivateKeyPem)},
                               {"certificate", Read(FCertificate->CertificatePem)}};
  for (const TCase& c : publicCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(crypto::TPublicKey::FromPem(c.pem), crypto::ECryptoError);
  }
  EXPECT_THROW(crypto::TPrivateKey::FromPem(ecKey), crypto::ECryptoError);
  EXPECT_THROW(crypto::TPrivateKey::FromPem(Read(FCertificate->PublicKeyPem)),
               crypto::ECryptoError);

  const auto publicKey = crypto::TPublicKey::FromPem(Read(FCertificate->PublicKeyPem));
  // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte key carries at most 256 - 11 = 245
  // bytes of plaintext, and one byte more is refused.
  EXPECT_NO_THROW(publicKey.EncryptPkcs1(std::string(245, 'x')));
  EXPECT_THROW(publicKey.EncryptPkcs1(std::string(246, 'x')), crypto::ECryptoError);
}

TEST_F(RsaKeyTest, DecryptionWithAnotherKeyFails) {
  const test::TTestCertificate other = test::MakeTestCertificate(FFolder->Path(), "other");
  const std::string cipher =
      crypto::TPublicKey::FromPem(Read(FCertificate->PublicKeyPem)).EncryptPkcs1("secret");
  EXPECT_THROW(crypto::TPrivateKey::FromPem(Read(other.PrivateKeyPem)).DecryptPkcs1(cipher),
               crypto::ECryptoError);
  // Dropping the first byte leaves 255 bytes, fewer than the key size, and decryption refuses it.
  EXPECT_THROW(crypto::TPrivateKey::FromPem(Read(FCertificate->PrivateKeyPem))
                   .DecryptPkcs1(cipher.substr(1)),
               crypto::ECryptoError);
}

TEST_F(RsaKeyTest, OpensAnEncryptedPrivateKeyWithItsPassword) {
  // The program writes the same private key again, encrypted with AES-256 under a password.
  test::RunTool("openssl",
                {"pkey", "-in", FCertificate->PrivateKeyPem.string(), "-aes256", "-passout",
                 "pass:open sesame", "-out", (*FFolder / "encrypted.pem").string()});
  const std::string pem = FFolder->Read("encrypted.pem");
  EXPECT_NO_THROW(crypto::TPrivateKey::FromPem(pem, crypto::TSecret(std::string("open sesame"))));
  EXPECT_THROW(crypto::TPrivateKey::FromPem(pem, crypto::TSecret(std::string("wrong"))),
               crypto::ECryptoError);
  // Without the password, the encrypted key does not open.
  EXPECT_THROW(crypto::TPrivateKey::FromPem(pem), crypto::ECryptoError);
}
