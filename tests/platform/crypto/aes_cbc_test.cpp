/*
 * Tests AES-256-CBC encryption and decryption. The checks cover a published test vector, output
 * that matches the openssl enc command for several lengths, and refusal of a wrong key or IV size,
 * of cipher text of the wrong size, and of cipher text whose padding does not check.
 */
#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/crypto_test_support.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

using namespace scrivana;
using test::FromHex;
using test::ToHex;

namespace {

// A 32-byte key and a 16-byte IV, the sizes the functions accept.
const std::string Key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string IV = FromHex("000102030405060708090a0b0c0d0e0f");

} // namespace

// NIST SP 800-38A, F.2.5 CBC-AES256.Encrypt: four blocks, then the padding block.
TEST(Aes256CbcTest, EncryptsTheNistVectorAndPadsAWholeBlock) {
  const std::string plain = FromHex("6bc1bee22e409f96e93d7e117393172a"
                                    "ae2d8a571e03ac9c9eb76fac45af8e51"
                                    "30c81c46a35ce411e5fbc1191a0a52ef"
                                    "f69f2445df4f9b17ad2b417be66c3710");
  const std::string cipher = crypto::Aes256CbcEncrypt(plain, Key, IV);
  // 64 bytes of plain text, a whole number of blocks, give 80 bytes because a full padding block
  // is added, so only the first 64 bytes are compared with the vector.
  ASSERT_EQ(cipher.size(), 80u);
  EXPECT_EQ(ToHex(cipher.substr(0, 64)), "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                                         "9cfc4e967edb808d679f777bc6702c7d"
                                         "39f23369a9d9bacfa530e26304231461"
                                         "b2eb05e2c39be9fcda6c19078c6a9d1b");
  EXPECT_EQ(crypto::Aes256CbcDecrypt(cipher, Key, IV), plain);
}

TEST(Aes256CbcTest, PadsAsTheOpensslProgramDoes) {
  test::TTempFolder folder;
  // The lengths cover empty text, one short of a block, exactly one block and one past it. The
  // cipher text is the next multiple of 16 above the length, e.g. 15 gives 16 and 16 gives 32.
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    SCOPED_TRACE(length);
    const std::string plain(length, 'x');
    folder.Write("plain", plain);
    test::RunTool("openssl", {"enc", "-aes-256-cbc", "-K", ToHex(Key), "-iv", ToHex(IV), "-in",
                              (folder / "plain").string(), "-out", (folder / "cipher").string()});
    const std::string cipher = crypto::Aes256CbcEncrypt(plain, Key, IV);
    EXPECT_EQ(cipher.size(), (length / 16 + 1) * 16);
    EXPECT_EQ(ToHex(cipher), ToHex(folder.Read("cipher")));
    EXPECT_EQ(crypto::Aes256CbcDecrypt(cipher, Key, IV), plain);
  }
}

TEST(Aes256CbcTest, RefusesWrongSizesAndCipherTextThatDoesNotDecrypt) {
  const std::string cipher = crypto::Aes256CbcEncrypt("some signature data", Key, IV);
  EXPECT_NO_THROW(crypto::Aes256CbcDecrypt(cipher, Key, IV));

  // Half a key, half an IV, cipher text that is not a multiple of 16, and empty cipher text each
  // throw ECryptoError.
  EXPECT_THROW(crypto::Aes256CbcEncrypt("x", Key.substr(0, 16), IV), crypto::ECryptoError);
  EXPECT_THROW(crypto::Aes256CbcEncrypt("x", Key, IV.substr(0, 8)), crypto::ECryptoError);
  EXPECT_THROW(crypto::Aes256CbcDecrypt(cipher.substr(0, 31), Key, IV), crypto::ECryptoError);
  EXPECT_THROW(crypto::Aes256CbcDecrypt("", Key, IV), crypto::ECryptoError);
  // The last block decrypts to bytes that are not padding under another key (fixed inputs, so
  // this does not flake on the 1-in-256 chance of valid-looking padding).
  std::string otherKey = Key;
  otherKey[0] ^= 1;
  EXPECT_THROW(crypto::Aes256CbcDecrypt(cipher, otherKey, IV), crypto::ECryptoError);
}
