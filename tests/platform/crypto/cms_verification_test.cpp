/*
 * Tests that trust anchors load every certificate of a PEM text and reject text without a usable
 * certificate. It also tests that the signature and timestamp checks throw on bytes that are no
 * CMS structure. Refusals are matched only on the leading part of the error message, so any detail
 * appended after it does not break the test.
 */
#include "platform/crypto/cms_verification.h"
#include "platform/crypto/crypto_error.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

using namespace scrivana;

namespace {

TEST(TrustAnchorsTest, ReadsEveryCertificateOfAPemFileAndRefusesOthers) {
  const test::TTempFolder folder;
  const std::string one =
      test::ReadFile(test::MakeTestCertificate(folder.Path(), "one", "One").CertificatePem);
  const std::string two =
      test::ReadFile(test::MakeTestCertificate(folder.Path(), "two", "Two").CertificatePem);
  EXPECT_EQ(crypto::TTrustAnchors::FromPem(one).Count(), 1u);
  // Text before the first PEM block is skipped, and every certificate in a run of blocks is
  // counted.
  EXPECT_EQ(crypto::TTrustAnchors::FromPem("# the practice's roots\n" + one + two).Count(), 2u);

  struct TCase {
    const char* name;
    std::string pem;
    std::string message;
  };
  // A damaged block after a good one fails the whole load rather than being skipped. Its message
  // names a parse failure, which differs from the message for an input with no certificate.
  const TCase refused[] = {
      {"empty", "", "the trust anchors hold no PEM certificate"},
      {"no PEM at all", "just text", "the trust anchors hold no PEM certificate"},
      {"a damaged block", one + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "a certificate of the trust anchors does not parse"},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      crypto::TTrustAnchors::FromPem(c.pem);
      ADD_FAILURE() << "accepted";
    } catch (const crypto::ECryptoError& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message) << error.what();
    }
  }
}

TEST(CmsVerificationTest, RefusesBytesThatAreNoSignatureOrToken) {
  const std::string_view content = "content";
  // Empty bytes, plain text and forty zero bytes must each make both checks throw ECryptoError,
  // given the same single content part.
  for (const std::string bytes : {std::string(), std::string("not DER"), std::string(40, '\0')}) {
    EXPECT_THROW(crypto::CheckDetachedCms(bytes, std::span(&content, 1), {}, nullptr),
                 crypto::ECryptoError);
    EXPECT_THROW(crypto::CheckTimestampToken(bytes, std::span(&content, 1)), crypto::ECryptoError);
  }
}

} // namespace
