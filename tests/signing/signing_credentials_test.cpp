/*
 * Tests loading signing credentials: a PKCS#12 certificate opened with a password from an
 * environment variable or else a password file, plus the RSA public key used for signature data.
 * LoadSigningCredentials throws ESigningError with a message naming the failing item.
 * SigningUnavailableReason gives a one-line reason, or nothing when everything loads.
 * TSigningCredentialsCache hands out the same credentials until one of the files changes.
 * TPasswordVariable controls the environment variable per case, and Good builds settings that load
 * from the keyed fixture's files.
 */
#include "signing/signing_credentials.h"
#include "signing/signing_errors.h"
#include "signing/signing_test_support.h"

#include <cstdlib>
#include <optional>

using namespace scrivana;

namespace {

// Sets the password variable for the life of the object; gone again afterwards.
class TPasswordVariable {
public:
  // nullopt unsets the variable, while a present value, even an empty string, is set and
  // overwrites what was there.
  explicit TPasswordVariable(const std::optional<std::string>& value) {
    if (value)
      ::setenv(CertificatePasswordVariable, value->c_str(), 1);
    else
      ::unsetenv(CertificatePasswordVariable);
  }
  // Destruction always unsets, leaving the variable absent rather than as it was before the
  // object.
  ~TPasswordVariable() { ::unsetenv(CertificatePasswordVariable); }
};

class SigningCredentialsTest : public test::TKeyedTest {
protected:
  TSigningSettings Good() {
    // The password is followed by CRLF and a second line, so loading works only if the first line
    // without its line ending is taken as the password.
    FFolder.Write("password.txt", FKeys->Password + "\r\nsecond line\r\n");
    TSigningSettings settings;
    settings.CertificateFile = FKeys->Pkcs12;
    settings.CertificatePasswordFile = FFolder / "password.txt";
    settings.SignatureDataPublicKey = FKeys->PublicKeyPem;
    return settings;
  }
};

} // namespace

TEST_F(SigningCredentialsTest, LoadsTheCertificateWithThePasswordFromTheVariableOrElseTheFile) {
  FFolder.Write("wrong.txt", "Xq7-not-it\n");
  struct TCase {
    const char* name;
    std::optional<std::string> variable;
    bool wrongFile;
  };
  // An empty variable counts as not set and falls back to the file, while a set variable wins over
  // a file that holds the wrong password.
  const TCase cases[] = {{"file", std::nullopt, false},
                         {"empty variable: file", std::string(), false},
                         {"variable before a wrong file", FKeys->Password, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPasswordVariable variable(c.variable);
    TSigningSettings settings = Good();
    if (c.wrongFile)
      settings.CertificatePasswordFile = FFolder / "wrong.txt";
    const TSigningCredentials credentials = LoadSigningCredentials(settings);
    EXPECT_NE(credentials.Identity.SubjectName().find("CN=Scrivana Test Signer"), std::string::npos)
        << credentials.Identity.SubjectName();
    EXPECT_EQ(credentials.PublicKeyPem, PublicPem());
    // Settings that load give no unavailability reason.
    EXPECT_EQ(SigningUnavailableReason(settings), std::nullopt);
  }
}

TEST_F(SigningCredentialsTest, SaysWhatIsMissingOrDoesNotLoadWithoutShowingThePassword) {
  FFolder.Write("wrong.txt", "Xq7-not-it\n");
  FFolder.Write("key.txt", "not a key");
  // With the variable unset, each case gets its password from its settings unless the case sets
  // the variable itself.
  TPasswordVariable none(std::nullopt);
  const TSigningSettings good = Good();
  const std::string certificate = FKeys->Pkcs12.string();
  struct TCase {
    const char* name;
    TSigningSettings settings;
    std::optional<std::string> variable;
    std::string message; // its beginning
  };
  // Copies the good settings and applies one change, so each case breaks exactly one item.
  auto with = [&](auto change) {
    TSigningSettings settings = good;
    change(settings);
    return settings;
  };
  const TCase cases[] = {
      {"no certificate", with([&](auto& s) { s.CertificateFile = FFolder / "none.pfx"; }),
       std::nullopt, "The signing certificate " + (FFolder / "none.pfx").string() + " is missing"},
      {"a certificate that is not PKCS#12",
       with([&](auto& s) { s.CertificateFile = FKeys->PublicKeyPem; }), std::nullopt,
       "The signing certificate " + FKeys->PublicKeyPem.string() +
           " does not open with its password: "},
      {"no password", with([](auto& s) { s.CertificatePasswordFile.clear(); }), std::nullopt,
       "The certificate password is not set: set the environment variable "
       "SCRIVANA_CERTIFICATE_PASSWORD or the setting CertificatePasswordFile"},
      {"no password file", with([&](auto& s) { s.CertificatePasswordFile = FFolder / "none.txt"; }),
       std::nullopt,
       "The certificate password file " + (FFolder / "none.txt").string() + " is missing"},
      {"wrong password in the file",
       with([&](auto& s) { s.CertificatePasswordFile = FFolder / "wrong.txt"; }), std::nullopt,
       "The signing certificate " + certificate + " does not open with its password: "},
      {"wrong password in the variable", good, std::string("Xq7-not-it"),
       "The signing certificate " + certificate + " does not open with its password: "},
      {"no public key", with([&](auto& s) { s.SignatureDataPublicKey = FFolder / "none.pem"; }),
       std::nullopt,
       "The signature data public key " + (FFolder / "none.pem").string() + " is missing"},
      {"a public key that is not PEM",
       with([&](auto& s) { s.SignatureDataPublicKey = FFolder / "key.txt"; }), std::nullopt,
       "The signature data public key " + (FFolder / "key.txt").string() +
           " is not an RSA public key in PEM: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPasswordVariable variable(c.variable);
    try {
      LoadSigningCredentials(c.settings);
      ADD_FAILURE() << "loaded";
    } catch (const ESigningError& error) {
      const std::string message = error.what();
      // Only the beginning is compared, because several messages continue after the colon with the
      // underlying error text.
      EXPECT_EQ(message.substr(0, c.message.size()), c.message);
      // Neither the real password nor the wrong one may appear in any message.
      EXPECT_EQ(message.find(FKeys->Password), std::string::npos) << message;
      EXPECT_EQ(message.find("Xq7-not-it"), std::string::npos) << message;
      EXPECT_EQ(error.ClassName(), "ESigningError");
    }
  }
}

TEST_F(SigningCredentialsTest, TheStartMessageListsEverythingMissingOrTheLoadFailure) {
  TPasswordVariable none(std::nullopt);
  // InFolder names default files in the folder; none of them exist, so every item is reported.
  const TSigningSettings empty = TSigningSettings::InFolder(FFolder.Path());
  EXPECT_EQ(empty.CertificateFile, FFolder / "scrivana.pfx");
  EXPECT_EQ(empty.SignatureDataPublicKey, FFolder / "scrivana.pub.pem");
  // All three missing items go into one reason in certificate, password, key order, joined by a
  // comma and a space.
  EXPECT_EQ(SigningUnavailableReason(empty),
            "no certificate " + (FFolder / "scrivana.pfx").string() +
                ", no certificate password (SCRIVANA_CERTIFICATE_PASSWORD or "
                "CertificatePasswordFile), no signature data public key " +
                (FFolder / "scrivana.pub.pem").string());

  FFolder.Write("wrong.txt", "Xq7-not-it\n");
  TSigningSettings wrong = Good();
  wrong.CertificatePasswordFile = FFolder / "wrong.txt";
  const std::optional<std::string> reason = SigningUnavailableReason(wrong);
  ASSERT_TRUE(reason.has_value());
  EXPECT_NE(reason->find("does not open with its password"), std::string::npos) << *reason;
  // The reason must stay on a single line.
  EXPECT_EQ(reason->find('\n'), std::string::npos);
}

// The PKCS#12 file is opened once; a certificate, password or key replaced on disk (or gone and
// back) is read again by the next call.
TEST_F(SigningCredentialsTest, TheCacheReadsTheFilesAgainOnlyWhenOneHasChanged) {
  TPasswordVariable none(std::nullopt);
  const test::TTestCertificate other =
      test::MakeTestCertificate(FFolder.Path(), "other", "Other Test Signer");
  FFolder.Write("cert.pfx", test::ReadFile(FKeys->Pkcs12));
  FFolder.Write("key.pem", PublicPem());
  TSigningSettings settings = Good();
  settings.CertificateFile = FFolder / "cert.pfx";
  settings.SignatureDataPublicKey = FFolder / "key.pem";
  // Copies of the certificate and key are used, so the test can rewrite and delete them without
  // touching the fixture's files.
  TSigningCredentialsCache cache(settings);

  const auto first = cache.Get();
  // While no file changes, Get returns the same object.
  EXPECT_EQ(cache.Get(), first);
  EXPECT_NE(first->Identity.SubjectName().find("CN=Scrivana Test Signer"), std::string::npos);

  FFolder.Write("password.txt", other.Password + "\n");
  FFolder.Write("cert.pfx", test::ReadFile(other.Pkcs12));
  const auto replaced = cache.Get();
  // Rewriting the certificate and password gives a new object that holds the other signer.
  EXPECT_NE(replaced, first);
  EXPECT_NE(replaced->Identity.SubjectName().find("CN=Other Test Signer"), std::string::npos)
      << replaced->Identity.SubjectName();
  EXPECT_EQ(cache.Get(), replaced);
  // What was handed out before stays usable.
  EXPECT_NE(first->Identity.SubjectName().find("CN=Scrivana Test Signer"), std::string::npos);

  std::filesystem::remove(FFolder / "key.pem");
  // A missing key makes Get throw instead of handing out the earlier credentials.
  EXPECT_THROW(cache.Get(), ESigningError);
  FFolder.Write("key.pem", test::ReadFile(other.PublicKeyPem));
  const auto back = cache.Get();
  // A key put back in place is read again, giving new credentials that hold the other key.
  EXPECT_NE(back, replaced);
  EXPECT_EQ(back->PublicKeyPem, test::ReadFile(other.PublicKeyPem));
}
