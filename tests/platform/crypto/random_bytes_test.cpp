#include "platform/crypto/random_bytes.h"

#include <array>
#include <gtest/gtest.h>

using namespace scrivana;

TEST(RandomBytesTest, GivesTheCountAskedForWithEveryByteValue) {
  EXPECT_EQ(crypto::RandomBytes(0), "");
  EXPECT_EQ(crypto::RandomBytes(16).size(), 16u);
  EXPECT_NE(crypto::RandomBytes(16), crypto::RandomBytes(16));

  // 64 KiB miss one of the 256 values with a chance of about 256 * (255/256)^65536, never.
  std::array<bool, 256> seen{};
  for (unsigned char c : crypto::RandomBytes(65536))
    seen[c] = true;
  for (int value = 0; value < 256; ++value)
    EXPECT_TRUE(seen[value]) << "value " << value << " never drawn";
}
