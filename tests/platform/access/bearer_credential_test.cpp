/*
 * Tests ReadBearerCredential, which returns the credential from an Authorization header only when
 * the scheme is Bearer, in any case, followed by exactly one token.
 */
#include "platform/access/bearer_credential.h"

#include <gtest/gtest.h>
#include <string>

namespace scrivana::access {
namespace {

TEST(BearerCredentialTest, ReadsTheCredentialOfABearerHeaderOnly) {
  struct TCase {
    std::string Header;
    std::optional<std::string> Credential;
  };
  // Accepted tokens use letters, digits and -._~+/, with '=' only at the end, and surrounding
  // spaces are trimmed. Two words, an inner or leading '=', control characters, a NUL, quotes, a
  // missing token, or a token longer than 4096 characters give no credential.
  const TCase cases[] = {
      {"Bearer abc", "abc"},
      {"bearer abc", "abc"},
      {"BEARER   abc  ", "abc"},
      {"Bearer a-b.c_d~e+f/g==", "a-b.c_d~e+f/g=="},
      {"Bearer", std::nullopt},
      {"Bearer ", std::nullopt},
      {"Bearer    ", std::nullopt},
      {"Bearerabc", std::nullopt},
      {"Basic dXNlcjpwYXNz", std::nullopt},
      {"Bearer two words", std::nullopt},
      {"Bearer a=b", std::nullopt},
      {"Bearer =abc", std::nullopt},
      {"Bearer abc\r\nX: y", std::nullopt},
      {std::string("Bearer ab\0c", 11), std::nullopt},
      {"Bearer \"abc\"", std::nullopt},
      {"Bearer " + std::string(4096, 'a'), std::string(4096, 'a')},
      {"Bearer " + std::string(4097, 'a'), std::nullopt},
      {"", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Header);
    const auto read = ReadBearerCredential(c.Header);
    ASSERT_EQ(read.has_value(), c.Credential.has_value());
    if (read) {
      EXPECT_EQ(*read, *c.Credential);
    }
  }
}

} // namespace
} // namespace scrivana::access
