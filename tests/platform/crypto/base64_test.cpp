/*
 * Checks base64 encoding and decoding against fixed vectors, against the openssl program on a
 * large random input, and against malformed text that decoding must refuse. Each vector is run in
 * both directions, so a case passes only if encoding and decoding agree with each other.
 */
#include "platform/crypto/base64.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/random_bytes.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

using namespace scrivana;

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  struct TCase {
    std::string_view bytes;
    std::string_view text;
  };
  // The vectors cover every padding length. One leftover byte gives two '=' signs, two give one,
  // and three give none. The last pair of bytes encodes to the values 62 and 63, which use the
  // alphabet's '+' and '/'.
  const TCase cases[] = {{"", ""},
                         {"f", "Zg=="},
                         {"fo", "Zm8="},
                         {"foo", "Zm9v"},
                         {"foob", "Zm9vYg=="},
                         {"fooba", "Zm9vYmE="},
                         {"foobar", "Zm9vYmFy"},
                         {"\xfb\xff", "+/8="}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(crypto::EncodeBase64(c.bytes), c.text);
    EXPECT_EQ(crypto::DecodeBase64(c.text), c.bytes);
  }
}

TEST(Base64Test, WritesLongInputOnOneLineAsTheOpensslProgramDoes) {
  test::TTempFolder folder;
  const std::string bytes = crypto::RandomBytes(100000);
  folder.Write("in.bin", bytes);
  std::string expected =
      test::RunTool("openssl", {"base64", "-A", "-in", (folder / "in.bin").string()});
  // Trailing newlines from the program are dropped before comparing, because the encoder's own
  // output must hold no line break, as the next check requires.
  while (!expected.empty() && expected.back() == '\n')
    expected.pop_back();

  const std::string text = crypto::EncodeBase64(bytes);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(crypto::DecodeBase64(text), bytes);
}

TEST(Base64Test, RefusesTextItDoesNotWrite) {
  const std::string_view refused[] = {
      "Zg=", "Zm9v\n", "Zm9 v", "Z=9v", "Zg==Zg==", "====", "Zm9-", "Zm9_", "A==="};
  for (std::string_view text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW(crypto::DecodeBase64(text), crypto::ECryptoError);
  }
}
