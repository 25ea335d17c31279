/*
 * Checks the SHA-256 function against known digests, including the empty input and a million
 * repeated characters that span many blocks, comparing them as lowercase hex.
 */
#include "platform/crypto/crypto_test_support.h"
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

using namespace scrivana;

TEST(Sha256Test, GivesTheDigestsOfTheStandardVectors) {
  struct TCase {
    std::string input;
    std::string_view digest;
  };
  const TCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const TCase& c : cases) {
    // Only the first ten characters go into the trace, so a failure on the million-character input
    // prints a short label.
    SCOPED_TRACE(c.input.substr(0, 10));
    EXPECT_EQ(test::ToHex(crypto::Sha256(c.input)), c.digest);
  }
}
