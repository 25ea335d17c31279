/*
 * Tests opening a signing identity from a PKCS#12 file and the detached CMS signatures it makes,
 * using one test certificate shared by the suite. Signatures are verified with the openssl
 * program. The program's printout of the structure is then searched for the attributes that must
 * and must not be present.
 */
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/signing_identity.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

using namespace scrivana;

class SigningIdentityTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    FFolder = new test::TTempFolder;
    FCertificate = new test::TTestCertificate(test::MakeTestCertificate(FFolder->Path()));
  }
  static void TearDownTestSuite() {
    delete FCertificate;
    delete FFolder;
  }
  // Reads the PKCS#12 file afresh on each call and hands the password over as a TSecret.
  static crypto::TSigningIdentity Load(std::string password) {
    return crypto::TSigningIdentity::FromPkcs12(test::ReadFile(FCertificate->Pkcs12),
                                                crypto::TSecret(std::move(password)));
  }

  static test::TTempFolder* FFolder;
  static test::TTestCertificate* FCertificate;
};
test::TTempFolder* SigningIdentityTest::FFolder = nullptr;
test::TTestCertificate* SigningIdentityTest::FCertificate = nullptr;

TEST_F(SigningIdentityTest, OpensAPkcs12FileWithItsPasswordOnly) {
  EXPECT_EQ(Load(FCertificate->Password).SubjectName(), "O=Scrivana Tests,CN=Scrivana Test Signer");
  EXPECT_THROW(Load("wrong"), crypto::ECryptoError);
  // An empty password is refused just like a wrong one.
  EXPECT_THROW(Load(""), crypto::ECryptoError);
  EXPECT_THROW(crypto::TSigningIdentity::FromPkcs12("not a pkcs12 file", crypto::TSecret()),
               crypto::ECryptoError);
}

TEST_F(SigningIdentityTest, TakesThePasswordAndLeavesNothingOfItInTheCallersString) {
  std::string password = FCertificate->Password;
  crypto::TSecret secret(std::move(password));
  // Building the secret from a moved string leaves the caller's string empty. Passing the secret
  // on to FromPkcs12 leaves the secret empty as well.
  EXPECT_TRUE(password.empty());
  crypto::TSigningIdentity::FromPkcs12(test::ReadFile(FCertificate->Pkcs12), std::move(secret));
  EXPECT_TRUE(secret.Empty());
}

// The signature covers the parts joined, verifies with the openssl program, and carries the
// attributes of a CAdES baseline signature: signing-certificate-v2 and no signing-time.
TEST_F(SigningIdentityTest, SignsDetachedCadesOverTheJoinedParts) {
  // The empty middle part must add nothing to the signed bytes, so the signature matches the three
  // parts written as one file.
  const std::string_view parts[] = {"%PDF-1.7 first range ", "", "second range %%EOF"};
  const std::string signature = Load(FCertificate->Password).SignDetachedCms(parts);
  FFolder->Write("signature.der", signature);
  FFolder->Write("content", "%PDF-1.7 first range second range %%EOF");
  // This content differs only by a trailing space, so its digest differs and verification must
  // fail.
  FFolder->Write("other", "%PDF-1.7 first range second range %%EOF ");

  const std::string der = (*FFolder / "signature.der").string();
  // -binary keeps the content's line endings as they are, and -purpose any accepts the test
  // certificate whatever key usage it carries. The verified content itself is discarded.
  const std::vector<std::string> verify = {
      "cms",       "-verify", "-binary",
      "-inform",   "DER",     "-in",
      der,         "-CAfile", FCertificate->CertificatePem.string(),
      "-purpose",  "any",     "-out",
      "/dev/null", "-content"};
  auto withContent = [&](std::string_view file) {
    std::vector<std::string> args = verify;
    args.push_back((*FFolder / file).string());
    return args;
  };
  EXPECT_NO_THROW(test::RunTool("openssl", withContent("content")));
  // RunTool is expected to throw std::runtime_error when the program fails, as it does on a digest
  // mismatch.
  EXPECT_THROW(test::RunTool("openssl", withContent("other")), std::runtime_error);

  const std::string printed =
      test::RunTool("openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", der});
  EXPECT_NE(printed.find("id-smime-aa-signingCertificateV2"), std::string::npos) << printed;
  EXPECT_NE(printed.find("messageDigest"), std::string::npos);
  EXPECT_EQ(printed.find("signingTime"), std::string::npos);
  EXPECT_NE(printed.find("eContent: <ABSENT>"), std::string::npos) << "not detached";
}
