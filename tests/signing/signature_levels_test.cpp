/*
 * Tests how TLevelSigner raises a signature from B-B through B-T and B-LT to B-LTA according to
 * TLongTermSettings. It signs against local trust services whose TSA mode and OCSP and CRL
 * availability each test sets. Every test signs a one-page PDF through Sign and then reads the
 * result back independently: the CMS with OpenSSL for its signature time-stamp, the DSS with qpdf
 * for stored certificates and revocation data, and the whole file with pdfsig, qpdf --check and
 * openssl ts. A server that fails, stalls or cannot be reached must lower the level reached and
 * add a warning instead of failing the signing. The trust services and signer identity are shared
 * across the suite, so SetUp restores state that tests change.
 */
#include "platform/crypto/digest.h"
#include "platform/crypto/signing_identity.h"
#include "platform/crypto/timestamp.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"
#include "signing/pdf_signer.h"
#include "signing/signature_levels.h"
#include "signing_test_support.h"
#include "support/trust_services.h"

#include <cctype>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <qpdf/QPDF.hh>

namespace scrivana {
namespace {

using test::TTrustServices;
using testing::HasSubstr;
using testing::Not;

// The signature time-stamp token of a DER CMS signature, read with OpenSSL as any reader would;
// "" when it has none.
std::string SignatureTimestampToken(const std::string& cms) {
  // d2i_CMS_ContentInfo reads DER only; bytes that do not parse give an empty token.
  const auto* in = reinterpret_cast<const unsigned char*>(cms.data());
  CMS_ContentInfo* parsed = d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(cms.size()));
  if (parsed == nullptr)
    return {};
  // Only the first signer is inspected; the token sits among its unsigned attributes, and -1
  // starts the attribute search from the beginning.
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(parsed), 0);
  std::string token;
  const int index = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1);
  if (index >= 0) {
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, index), 0);
    // The attribute value is the token's DER sequence, and its bytes are copied out before the CMS
    // is freed.
    if (value != nullptr && value->type == V_ASN1_SEQUENCE)
      token.assign(reinterpret_cast<const char*>(value->value.sequence->data),
                   static_cast<std::size_t>(value->value.sequence->length));
  }
  CMS_ContentInfo_free(parsed);
  return token;
}

// The bytes of /Contents of each signature, its padding cut at the end of the DER.
std::string Unpadded(const std::string& contents) {
  const auto* in = reinterpret_cast<const unsigned char*>(contents.data());
  // d2i advances in past the DER it consumed, so in minus the start is the DER length. For
  // example, an 8192-byte /Contents holding 3000 bytes of DER gives its first 3000 bytes. Input
  // that does not parse is returned whole.
  CMS_ContentInfo* parsed = d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(contents.size()));
  if (parsed == nullptr)
    return contents;
  CMS_ContentInfo_free(parsed);
  return contents.substr(
      0, static_cast<std::size_t>(in - reinterpret_cast<const unsigned char*>(contents.data())));
}

// Two upper-case hex digits per byte, high nibble first, so byte 0xA7 becomes "A7"; both openssl
// ts -digest and the VRI keys are compared in this form.
std::string UpperHex(const std::string& bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += Digits[c >> 4];
    hex += Digits[c & 15];
  }
  return hex;
}

// The trust services and signer identity are built once per suite and shared by every test, so a
// mode one test sets persists until SetUp or the test resets it.
class SignatureLevelsTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    FTrustFolder = new test::TTempFolder;
    FTrust = new TTrustServices(FTrustFolder->Path());
    FIdentity = new crypto::TSigningIdentity(crypto::TSigningIdentity::FromPkcs12(
        test::ReadFile(FTrust->SignerPkcs12()),
        crypto::TSecret(std::string(FTrust->SignerPassword()))));
  }
  static void TearDownTestSuite() {
    delete FIdentity;
    delete FTrust;
    delete FTrustFolder;
  }
  void SetUp() override {
    // Restores the TSA mode and OCSP availability that tests change, and sets the 1000 ms HTTP
    // timeout the failing-server cases measure against; CRL availability is not reset here.
    FTrust->SetTsaMode(TTrustServices::TTsaMode::Good);
    FTrust->SetOcspAvailable(true);
    FSettings.Http.Timeout = std::chrono::milliseconds(1000);
  }

  // Each call builds a fresh TLevelSigner from the current FSettings, so a test picks the level it
  // asks for by editing FSettings before signing.
  TSigningResult Sign(const std::string& document) {
    pdf::TPdfDocument pdf = pdf::TPdfDocument::Load(document);
    pdf::TPdfSignatureOptions options;
    options.FieldName = std::string(TPDFSigner::SignatureFieldName);
    return TLevelSigner(FSettings).Sign(pdf, options, *FIdentity);
  }

  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path file = FFolder.Path() / name;
    // A name used twice in one test overwrites the earlier file in this test's folder.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // pdfsig's report; every signature must be valid and cover what it signed.
  std::string CheckedByPdfsig(const std::filesystem::path& file) {
    const std::string report = test::RunTool("pdfsig", {file.string()});
    EXPECT_THAT(report, Not(HasSubstr("Signature is Invalid")));
    EXPECT_THAT(report, HasSubstr("Signature Validation: Signature is Valid."));
    // qpdf --check also runs over the file, to catch structural damage that pdfsig does not
    // report.
    test::RunTool("qpdf", {"--check", file.string()});
    return report;
  }

  // openssl ts -verify of a token over data with the given SHA-256 digest against the test CA.
  void VerifyToken(const std::string& token, const std::string& sha256) {
    const std::filesystem::path tokenFile = Write("token.der", token);
    // The TSA certificate is passed as untrusted so that openssl can build the chain from the
    // token's signer up to the test CA.
    const std::string output = test::RunTool(
        "openssl", {"ts", "-verify", "-digest", UpperHex(sha256), "-in", tokenFile.string(),
                    "-token_in", "-CAfile", FTrust->CaCertificatePem().string(), "-untrusted",
                    FTrust->TsaCertificatePem().string()});
    EXPECT_THAT(output, HasSubstr("Verification: OK"));
  }

  // Allocated in SetUpTestSuite and deleted in TearDownTestSuite in the reverse order of creation,
  // since the trust services live in the folder and the identity comes from their PKCS#12.
  static inline test::TTempFolder* FTrustFolder = nullptr;
  static inline TTrustServices* FTrust = nullptr;
  static inline crypto::TSigningIdentity* FIdentity = nullptr;
  test::TTempFolder FFolder;
  TLongTermSettings FSettings;
};

TEST_F(SignatureLevelsTest, WithoutSettingsSignsAtBBAndAsksNoServer) {
  const int before = FTrust->TsaRequests();
  const TSigningResult result = Sign(test::OnePagePdf());
  EXPECT_EQ(result.Level, "B-B");
  EXPECT_TRUE(result.Warnings.empty());
  // An unchanged request count shows that default settings contact no time-stamp server at all.
  EXPECT_EQ(FTrust->TsaRequests(), before);
  const std::string contents = pdf::TPdfDocument::Load(result.Pdf).SignatureContents().at(0);
  // An empty token means the CMS carries no signature time-stamp attribute.
  EXPECT_EQ(SignatureTimestampToken(Unpadded(contents)), "");
  CheckedByPdfsig(Write("bb.pdf", result.Pdf));
}

TEST_F(SignatureLevelsTest, BTAddsATokenOverTheSignatureValue) {
  FSettings.TimestampURL = FTrust->TsaUrl();
  FSettings.TimestampPolicy = "1.3.6.1.4.1.99999.2";
  const TSigningResult result = Sign(test::OnePagePdf());
  EXPECT_EQ(result.Level, "B-T");
  EXPECT_TRUE(result.Warnings.empty());
  const std::filesystem::path file = Write("bt.pdf", result.Pdf);
  // pdfsig 22.12 shows no time-stamps: openssl reads the token.
  CheckedByPdfsig(file);

  const std::string cms = Unpadded(pdf::TPdfDocument::Load(result.Pdf).SignatureContents().at(0));
  const std::string token = SignatureTimestampToken(cms);
  ASSERT_FALSE(token.empty());
  // The token's imprint must be the SHA-256 of the CMS signature value, not of the document bytes;
  // that is what makes it a signature time-stamp.
  VerifyToken(token, crypto::Sha256(crypto::CmsSignatureValue(cms)));
  const std::string printed =
      test::RunTool("openssl", {"ts", "-reply", "-in", Write("t.der", token).string(), "-token_in",
                                "-text", "-token_out"});
  // The policy set in FSettings must be carried into the token the server issues.
  EXPECT_THAT(printed, HasSubstr("Policy OID: 1.3.6.1.4.1.99999.2"));
}

TEST_F(SignatureLevelsTest, AServerThatFailsLeavesTheSignatureAtBB) {
  using TMode = TTrustServices::TTsaMode;
  struct TCase {
    std::string name;
    TMode mode;
    std::string url; // the test server's when empty
    std::string why;
  };
  const TCase cases[] = {
      {"garbage", TMode::Garbage, "", "not a time-stamp response"},
      {"refused", TMode::Refused, "", "answered HTTP 500"},
      {"wrong imprint", TMode::WrongImprint, "", "imprint is not the one sent"},
      {"too slow", TMode::Slow, "", "no answer within 1000 ms"},
      {"too big", TMode::Huge, "", "larger than"},
      {"down", TMode::Good, "http://127.0.0.1:1/tsa", "cannot connect"},
      {"not http", TMode::Good, "ftp://127.0.0.1/tsa", "only http and https"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    FTrust->SetTsaMode(c.mode);
    // FSettings carries over between iterations, so each case sets the URL again.
    FSettings.TimestampURL = c.url.empty() ? FTrust->TsaUrl() : c.url;
    const auto started = std::chrono::steady_clock::now();
    const TSigningResult result = Sign(test::OnePagePdf());
    // The 2400 ms bound checks that the 1000 ms timeout from SetUp cuts off the slow server
    // instead of waiting for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2400));
    EXPECT_EQ(result.Level, "B-B");
    ASSERT_EQ(result.Warnings.size(), 1u);
    EXPECT_THAT(result.Warnings[0], HasSubstr("no signature time-stamp"));
    // Besides the common phrase, each warning must name the cause of its own case, such as the
    // HTTP status or the refused URL scheme.
    EXPECT_THAT(result.Warnings[0], HasSubstr(c.why));
    const std::string cms = Unpadded(pdf::TPdfDocument::Load(result.Pdf).SignatureContents().at(0));
    EXPECT_EQ(SignatureTimestampToken(cms), "");
    CheckedByPdfsig(Write("failed.pdf", result.Pdf));
  }
}

// The DSS as a reader finds it: /Certs, /OCSPs, /CRLs counts and the VRI keys.
struct TDss {
  int Certs = 0, Ocsps = 0, Crls = 0;
  std::vector<std::string> VriKeys;
  // These hold the counts of the last VRI entry read; every test here expects exactly one entry.
  int VriCerts = 0, VriOcsps = 0, VriCrls = 0;
};

TDss ReadDss(const std::string& bytes) {
  QPDF pdf;
  pdf.processMemoryFile("dss", bytes.data(), bytes.size());
  QPDFObjectHandle dss = pdf.getRoot().getKey("/DSS");
  TDss read;
  // A missing key gives a handle that is not an array, which counts as zero.
  const auto count = [](QPDFObjectHandle array) {
    return array.isArray() ? array.getArrayNItems() : 0;
  };
  read.Certs = count(dss.getKey("/Certs"));
  read.Ocsps = count(dss.getKey("/OCSPs"));
  read.Crls = count(dss.getKey("/CRLs"));
  QPDFObjectHandle vri = dss.getKey("/VRI");
  if (vri.isDictionary())
    for (const std::string& key : vri.getKeys()) {
      // substr(1) drops the leading slash of the PDF name key.
      read.VriKeys.push_back(key.substr(1));
      read.VriCerts = count(vri.getKey(key).getKey("/Cert"));
      read.VriOcsps = count(vri.getKey(key).getKey("/OCSP"));
      read.VriCrls = count(vri.getKey(key).getKey("/CRL"));
    }
  return read;
}

TEST_F(SignatureLevelsTest, BLTStoresTheChainsAndTheirRevocationData) {
  FSettings.TimestampURL = FTrust->TsaUrl();
  FSettings.EmbedValidationData = true;
  struct TCase {
    bool ocsp;
    int ocsps, crls;
  };
  // With OCSP there is one response per certificate that needs one, so signer and TSA give two.
  // Without OCSP, one CRL is stored instead.
  for (const TCase c : {TCase{true, 2, 0}, TCase{false, 0, 1}}) {
    SCOPED_TRACE(c.ocsp ? "OCSP" : "CRL");
    FTrust->SetOcspAvailable(c.ocsp);
    const TSigningResult result = Sign(test::OnePagePdf());
    EXPECT_EQ(result.Level, "B-LT");
    EXPECT_TRUE(result.Warnings.empty()) << testing::PrintToString(result.Warnings);
    CheckedByPdfsig(Write("blt.pdf", result.Pdf));
    const TDss dss = ReadDss(result.Pdf);
    EXPECT_EQ(dss.Certs, 3); // signer, TSA, CA
    EXPECT_EQ(dss.Ocsps, c.ocsps);
    EXPECT_EQ(dss.Crls, c.crls); // one CRL of the CA covers both
    const std::string contents = pdf::TPdfDocument::Load(result.Pdf).SignatureContents().at(0);
    // The single VRI key is the upper-case hex SHA-1 of the signature's /Contents as the document
    // reports it, padding included.
    EXPECT_THAT(dss.VriKeys, testing::ElementsAre(UpperHex(crypto::Sha1(contents))));
    EXPECT_EQ(dss.VriCerts, 3);
    EXPECT_EQ(dss.VriOcsps, c.ocsps);
    EXPECT_EQ(dss.VriCrls, c.crls);
  }
}

TEST_F(SignatureLevelsTest, BLTLeavesOutWhatCannotBeFetchedAndSaysSo) {
  FSettings.TimestampURL = FTrust->TsaUrl();
  FSettings.EmbedValidationData = true;
  FTrust->SetOcspAvailable(false);
  FTrust->SetCrlAvailable(false);
  const TSigningResult result = Sign(test::OnePagePdf());
  // CRL availability is restored at once because SetUp does not reset it and the trust services
  // outlive this test.
  FTrust->SetCrlAvailable(true);
  EXPECT_EQ(result.Level, "B-T"); // validation data without revocation data is no B-LT
  // There is one warning per certificate whose revocation data could not be fetched, signer first,
  // each listing both the OCSP and the CRL failure.
  ASSERT_EQ(result.Warnings.size(), 2u) << testing::PrintToString(result.Warnings);
  EXPECT_THAT(result.Warnings[0],
              HasSubstr("no revocation data for O=Scrivana Tests,CN=Scrivana Test Clinic"));
  EXPECT_THAT(result.Warnings[0], HasSubstr("/ocsp answered HTTP 404"));
  EXPECT_THAT(result.Warnings[0], HasSubstr("/crl answered HTTP 404"));
  EXPECT_THAT(result.Warnings[1],
              HasSubstr("no revocation data for O=Scrivana Tests,CN=Scrivana Test TSA"));
  const TDss dss = ReadDss(result.Pdf);
  EXPECT_EQ(dss.Certs, 3);
  EXPECT_EQ(dss.Ocsps + dss.Crls, 0);
  CheckedByPdfsig(Write("partial.pdf", result.Pdf));

  FTrust->SetTsaMode(TTrustServices::TTsaMode::Refused);
  const TSigningResult noToken = Sign(test::OnePagePdf());
  EXPECT_EQ(noToken.Level, "B-B"); // a store without a time-stamp is no B-LT either
  // Without a token there is no TSA certificate to store, which leaves two certificates instead of
  // three.
  EXPECT_EQ(ReadDss(noToken.Pdf).Certs, 2);
}

TEST_F(SignatureLevelsTest, BLTAAddsADocumentTimestampOverTheWholeFile) {
  FSettings.TimestampURL = FTrust->TsaUrl();
  FSettings.EmbedValidationData = true;
  FSettings.ArchiveTimestamp = true;
  const TSigningResult result = Sign(test::OnePagePdf());
  EXPECT_EQ(result.Level, "B-LTA");
  EXPECT_TRUE(result.Warnings.empty()) << testing::PrintToString(result.Warnings);
  const std::filesystem::path file = Write("blta.pdf", result.Pdf);
  const std::string report = test::RunTool("pdfsig", {file.string()});
  // pdfsig 22.12 verifies the signature but knows no document time-stamps: it lists the second
  // field, signed by the time-stamp server, as a signature of unknown type.
  EXPECT_THAT(report, HasSubstr("Signature Validation: Signature is Valid."));
  EXPECT_THAT(report, HasSubstr("Signature Field Name: Scrivana Document Timestamp"));
  EXPECT_THAT(report, HasSubstr("Signer Certificate Common Name: Scrivana Test TSA"));
  test::RunTool("qpdf", {"--check", file.string()});

  QPDF pdf;
  pdf.processMemoryFile("blta", result.Pdf.data(), result.Pdf.size());
  QPDFObjectHandle fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
  // The document time-stamp is read from the last form field, which is added after the signature's
  // field.
  QPDFObjectHandle stamp = fields.getArrayItem(fields.getArrayNItems() - 1).getKey("/V");
  EXPECT_EQ(stamp.getKey("/Type").getName(), "/DocTimeStamp");
  EXPECT_EQ(stamp.getKey("/SubFilter").getName(), "/ETSI.RFC3161");
  QPDFObjectHandle range = stamp.getKey("/ByteRange");
  // at(i) returns the i-th ByteRange number as a size.
  const auto at = [&](int i) {
    return static_cast<std::size_t>(range.getArrayItem(i).getIntValue());
  };
  EXPECT_EQ(at(2) + at(3), result.Pdf.size()); // covers the file to its end
  const std::string first = result.Pdf.substr(at(0), at(1));
  const std::string second = result.Pdf.substr(at(2), at(3));
  // The token must cover the SHA-256 of both ranges taken together, which is the whole file except
  // the /Contents gap. For example, ByteRange [0 1000 9000 500] hashes bytes 0–999 and 9000–9499.
  VerifyToken(Unpadded(stamp.getKey("/Contents").getStringValue()), crypto::Sha256(first, second));
  // The signature's validation data came before the document time-stamp.
  EXPECT_EQ(ReadDss(result.Pdf.substr(0, at(0) + at(1))).Certs, 3);
}

TEST_F(SignatureLevelsTest, BLTAWithoutASignatureTimestampStopsAtTheLevelReached) {
  FSettings.TimestampURL = FTrust->TsaUrl();
  FSettings.EmbedValidationData = true;
  FSettings.ArchiveTimestamp = true;
  FTrust->SetTsaMode(TTrustServices::TTsaMode::Garbage);
  const int before = FTrust->TsaRequests();
  const TSigningResult result = Sign(test::OnePagePdf());
  EXPECT_EQ(result.Level, "B-B");
  // A failed signature time-stamp stops the upgrade, so the document time-stamp is never
  // requested.
  EXPECT_EQ(FTrust->TsaRequests(), before + 1); // no second request for the document
  ASSERT_EQ(result.Warnings.size(), 2u);
  EXPECT_THAT(result.Warnings[1], HasSubstr("no document time-stamp"));
  CheckedByPdfsig(Write("nolta.pdf", result.Pdf));
}

TEST_F(SignatureLevelsTest, ACompletedSignatureLargerThanItsRoomFailsInsteadOfBreakingTheFile) {
  pdf::TPdfDocument pdf = pdf::TPdfDocument::Load(test::OnePagePdf());
  pdf::TPdfSignatureOptions options;
  options.FieldName = "Signature";
  // Only 100 bytes are reserved beyond the signature itself, so a completion that appends 1000
  // bytes cannot fit and SaveSigned must throw.
  options.ExtraContentsBytes = 100;
  options.CompleteSignature = [](std::string cms) { return cms + std::string(1000, 'x'); };
  EXPECT_THROW(pdf.SaveSigned(options, *FIdentity), pdf::EPdfError);

  // A fresh document is loaded for the second attempt, and an unchanged completion shows that the
  // same reserve is otherwise enough.
  pdf::TPdfDocument fits = pdf::TPdfDocument::Load(test::OnePagePdf());
  options.CompleteSignature = [](std::string cms) { return cms; };
  EXPECT_NO_THROW(fits.SaveSigned(options, *FIdentity));
}

} // namespace
} // namespace scrivana
