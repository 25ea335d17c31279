/*
 * Tests pdf::VerifyPdfSignatures on documents signed by the service, by pdfsig, and by helpers
 * here that build CMS signatures and time stamps directly with OpenSSL. A suite-wide fixture
 * creates a signer and a stranger certificate once and signs ThreePagePdf once; tests read that
 * shared signed copy or derive new files from it. To derive a file, the code reads the current
 * trailer, catalog or page with qpdf and appends an incremental revision by hand (AppendRevision).
 * WithSignatureField goes further: it reserves a /Contents gap, fixes /ByteRange around it and
 * fills it with bytes computed over the ranges. The last test checks the revision-end scanner on
 * its own.
 */
#include "platform/crypto/cms_verification.h"
#include "platform/crypto/signing_identity.h"
#include "platform/pdf/detail/signature_structure.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"
#include "platform/pdf/pdf_test_support.h"
#include "platform/pdf/pdf_verification.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ts.h>
#include <regex>

using namespace scrivana;
using pdf::TPdfChange;

namespace {

// Upper-case hex, two digits per byte, high nibble first: byte 0x3A gives "3A".
std::string Hex(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += Digits[c >> 4];
    hex += Digits[c & 15];
  }
  return hex;
}

// Reads pairs of hex digits; an odd trailing digit is dropped because the loop needs two
// characters left.
std::string Unhex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// The last signature's /ByteRange of a file.
std::array<std::size_t, 4> LastByteRange(const std::string& pdf) {
  // Every match overwrites last, so the result is the final /ByteRange in file order; with no
  // match all four stay 0.
  static const std::regex Range(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])");
  std::array<std::size_t, 4> last{};
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), Range); it != std::sregex_iterator();
       ++it)
    for (int i = 0; i < 4; ++i)
      last[i] = std::stoul((*it)[i + 1]);
  return last;
}

// Returns capture group 1 of the first match. When nothing matches it throws with the pattern and
// the searched text, so the test failure shows what was seen.
std::string Match(const std::string& text, const char* pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern)))
    throw std::runtime_error(std::string("no ") + pattern + " in " + text);
  return match[1];
}

// A revision appended by hand, as an editor that knows nothing of signatures writes one:
// objects (number, body), a cross-reference table for them and a trailer pointing back.
std::string AppendRevision(const std::string& pdf, int size, const std::string& root,
                           const std::vector<std::pair<int, std::string>>& objects) {
  std::string out = pdf;
  // The new objects must start on a fresh line after the previous %%EOF.
  if (!out.ends_with('\n'))
    out += '\n';
  std::vector<std::pair<int, std::size_t>> offsets;
  for (const auto& [number, body] : objects) {
    // Offsets are measured in the whole output, since cross-reference offsets count from the start
    // of the file, not of this revision.
    offsets.emplace_back(number, out.size());
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n";
  for (const auto& [number, offset] : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    // One subsection of length 1 per object ("n 1" then its entry), so the object numbers need not
    // be consecutive.
    out += std::to_string(number) + " 1\n" + entry;
  }
  // /Prev is taken from the last startxref of the input, which chains this table to the previous
  // one; size must exceed every object number the revision uses.
  const std::string previous = Match(pdf.substr(pdf.rfind("startxref")), R"(startxref\s+(\d+))");
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + root + " /Prev " + previous +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

class PdfVerificationTest : public testing::Test {
protected:
  // Built once for the whole suite: two certificates in one shared folder and the service's signed
  // copy of ThreePagePdf. They are held through raw pointers that TearDownTestSuite frees in
  // reverse order.
  static void SetUpTestSuite() {
    FFolderShared = new test::TTempFolder;
    FSigner = new test::TTestCertificate(test::MakeTestCertificate(FFolderShared->Path()));
    FStranger = new test::TTestCertificate(
        test::MakeTestCertificate(FFolderShared->Path(), "stranger", "Someone Else"));
    // The field name given here is the FieldName the tests later expect for the first signature.
    FSignedPdf = new std::string(pdf::TPdfDocument::Load(test::ThreePagePdf())
                                     .SaveSigned(Options("Scrivana Signature"), Identity()));
  }
  static void TearDownTestSuite() {
    delete FSignedPdf;
    delete FStranger;
    delete FSigner;
    delete FFolderShared;
  }
  static pdf::TPdfSignatureOptions Options(std::string field) {
    pdf::TPdfSignatureOptions options;
    options.FieldName = std::move(field);
    return options;
  }
  // Rebuilt from the PKCS#12 file on each call; tests compare its SubjectName and SerialNumber
  // with what verification reports.
  static crypto::TSigningIdentity Identity() {
    return crypto::TSigningIdentity::FromPkcs12(test::ReadFile(FSigner->Pkcs12),
                                                crypto::TSecret(std::string(FSigner->Password)));
  }
  static crypto::TTrustAnchors Anchors(const test::TTestCertificate& certificate) {
    return crypto::TTrustAnchors::FromPem(test::ReadFile(certificate.CertificatePem));
  }
  // Overwrites look.pdf in the per-test folder with pdf and returns qpdf's printout of one object,
  // or of the trailer when what is "trailer".
  std::string Qpdf(const std::string& pdf, const std::string& what) {
    FFolder.Write("look.pdf", pdf);
    return test::RunTool("qpdf", {"--show-object=" + what, (FFolder / "look.pdf").string()});
  }

  // The signed document with one more revision that adds a page.
  std::string WithPageAdded(const std::string& pdf) {
    const std::string trailer = Qpdf(pdf, "trailer");
    // The current /Size is the first free object number, so the new page becomes object size and
    // the new /Size is size + 1.
    const int size = std::stoi(Match(trailer, R"(/Size (\d+))"));
    const std::string root = Match(trailer, R"(/Root (\d+ \d+ R))");
    const std::string pagesRef =
        Match(Qpdf(pdf, root.substr(0, root.find(' '))), R"(/Pages (\d+ \d+ R))");
    const int pagesNumber = std::stoi(pagesRef);
    std::string pages = Qpdf(pdf, std::to_string(pagesNumber));
    const int count = std::stoi(Match(pages, R"(/Count (\d+))"));
    // The page tree is rewritten with its count raised by one and the new page placed first in
    // /Kids; the test expects verification to class this change as Other.
    pages = std::regex_replace(pages, std::regex(R"(/Count \d+)"),
                               "/Count " + std::to_string(count + 1));
    pages = std::regex_replace(pages, std::regex(R"(/Kids \[)"),
                               "/Kids [ " + std::to_string(size) + " 0 R");
    return AppendRevision(
        pdf, size + 1, root,
        {{pagesNumber, pages},
         {size, "<< /Type /Page /Parent " + pagesRef + " /MediaBox [0 0 595 842] >>"}});
  }

  // The signed document with one more revision that adds a note to its first page.
  std::string WithNoteAdded(const std::string& pdf) {
    const std::string trailer = Qpdf(pdf, "trailer");
    const int size = std::stoi(Match(trailer, R"(/Size (\d+))"));
    const std::string root = Match(trailer, R"(/Root (\d+ \d+ R))");
    FFolder.Write("look.pdf", pdf);
    const std::string pagesText =
        test::RunTool("qpdf", {"--show-pages", (FFolder / "look.pdf").string()});
    // qpdf --show-pages lists "page 1: n g R"; only n is kept, and AppendRevision writes it again
    // with generation 0.
    const int pageNumber = std::stoi(Match(pagesText, R"(page 1: (\d+) \d+ R)"));
    std::string page = Qpdf(pdf, std::to_string(pageNumber));
    const std::string note = std::to_string(size) + " 0 R";
    // An existing /Annots array gets the note put in front; otherwise a new array is inserted
    // before the page dictionary's last ">>".
    if (page.find("/Annots [") != std::string::npos)
      page = std::regex_replace(page, std::regex(R"(/Annots \[)"), "/Annots [ " + note);
    else
      page.insert(page.rfind(">>"), " /Annots [ " + note + " ] ");
    return AppendRevision(pdf, size + 1, root,
                          {{pageNumber, page},
                           {size, "<< /Type /Annot /Subtype /Text /Rect [10 10 40 40] "
                                  "/Contents (changed after signing) >>"}});
  }

  // A fresh folder per test for scratch files, separate from the suite's shared one.
  test::TTempFolder FFolder;
  static test::TTempFolder* FFolderShared;
  static test::TTestCertificate* FSigner;
  static test::TTestCertificate* FStranger;
  static std::string* FSignedPdf;
};
test::TTempFolder* PdfVerificationTest::FFolderShared = nullptr;
test::TTestCertificate* PdfVerificationTest::FSigner = nullptr;
test::TTestCertificate* PdfVerificationTest::FStranger = nullptr;
std::string* PdfVerificationTest::FSignedPdf = nullptr;

TEST_F(PdfVerificationTest, ReportsTheServicesOwnSignatureAsWholeAndValid) {
  const crypto::TTrustAnchors anchors = Anchors(*FSigner);
  // Anchors made from the signer's own certificate, so the chain is expected to end in an anchor.
  const pdf::TPdfVerification report = pdf::VerifyPdfSignatures(*FSignedPdf, &anchors);
  ASSERT_EQ(report.Signatures.size(), 1u);
  const pdf::TPdfSignatureCheck& check = report.Signatures[0];
  EXPECT_EQ(check.FieldName, "Scrivana Signature");
  EXPECT_FALSE(check.IsDocumentTimestamp);
  EXPECT_EQ(check.SubFilter, "ETSI.CAdES.detached");
  EXPECT_EQ(check.SignerSubject, Identity().SubjectName());
  EXPECT_EQ(check.SignerSerial, Identity().SerialNumber());
  // The service's CAdES signature has no signingTime attribute: the claimed time is /M.
  EXPECT_EQ(check.ClaimedSigningTimeSource, "M");
  EXPECT_TRUE(
      std::regex_match(check.ClaimedSigningTime, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << check.ClaimedSigningTime;
  EXPECT_FALSE(check.Timestamp.has_value());
  EXPECT_TRUE(check.ByteRangeValid);
  EXPECT_TRUE(check.DigestMatches);
  EXPECT_TRUE(check.SignatureValid);
  EXPECT_EQ(check.Problem, "");
  EXPECT_TRUE(check.CoversWholeDocument);
  EXPECT_EQ(check.Revision, 1);
  EXPECT_EQ(check.RevisionLength, FSignedPdf->size());
  EXPECT_EQ(check.Chain, pdf::TPdfChainStatus::Trusted);
  EXPECT_FALSE(check.RevocationInCms);
  EXPECT_FALSE(check.RevocationInVri);
  EXPECT_EQ(check.ChangesAfter, TPdfChange::None);
  EXPECT_TRUE(report.AllHold());
  EXPECT_TRUE(report.TrustAnchorsConfigured);
  EXPECT_FALSE(report.SecurityStore.Present);
  ASSERT_EQ(report.Revisions.size(), 1u);
  EXPECT_EQ(report.Revisions[0].Length, FSignedPdf->size());
}

TEST_F(PdfVerificationTest, SaysWhetherTheChainEndsInAnAnchor) {
  const crypto::TTrustAnchors stranger = Anchors(*FStranger);
  const crypto::TTrustAnchors signer = Anchors(*FSigner);
  struct TCase {
    const char* name;
    const crypto::TTrustAnchors* anchors;
    pdf::TPdfChainStatus chain;
  };
  // The chain status follows the anchors alone. A null pointer gives NoTrustAnchors, a different
  // certificate gives Untrusted with a ChainError, and the signer's own certificate gives Trusted.
  const TCase cases[] = {{"none configured", nullptr, pdf::TPdfChainStatus::NoTrustAnchors},
                         {"another certificate", &stranger, pdf::TPdfChainStatus::Untrusted},
                         {"the signer's", &signer, pdf::TPdfChainStatus::Trusted}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const pdf::TPdfVerification report = pdf::VerifyPdfSignatures(*FSignedPdf, c.anchors);
    ASSERT_EQ(report.Signatures.size(), 1u);
    EXPECT_EQ(report.Signatures[0].Chain, c.chain);
    EXPECT_EQ(report.Signatures[0].ChainError.empty(), c.chain != pdf::TPdfChainStatus::Untrusted);
    EXPECT_EQ(report.TrustAnchorsConfigured, c.anchors != nullptr);
    // Trust is reported beside the signature, it does not decide whether it holds.
    EXPECT_TRUE(report.AllHold());
  }
}

TEST_F(PdfVerificationTest, SaysWhatChangedAfterTheSignature) {
  // Signing the signed file again appends a second revision carrying the field "Second".
  const std::string twice =
      pdf::TPdfDocument::Load(*FSignedPdf).SaveSigned(Options("Second"), Identity());
  struct TCase {
    const char* name;
    std::string pdf;
    TPdfChange changes;
  };
  // Each case appends exactly one revision after the first signature. So every report has two
  // revisions, and the first signature no longer covers the whole file.
  const TCase cases[] = {
      {"a page added", WithPageAdded(*FSignedPdf), TPdfChange::Other},
      {"a note added", WithNoteAdded(*FSignedPdf), TPdfChange::FormFieldsOrAnnotations},
      {"a second signature", twice, TPdfChange::SignaturesOrValidationData},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No anchors are passed: these cases look only at revisions and integrity, not at trust.
    const pdf::TPdfVerification report = pdf::VerifyPdfSignatures(c.pdf, nullptr);
    ASSERT_GE(report.Signatures.size(), 1u);
    ASSERT_EQ(report.Revisions.size(), 2u);
    EXPECT_EQ(report.Revisions[1].Changes, c.changes);
    const pdf::TPdfSignatureCheck& first = report.Signatures[0];
    EXPECT_EQ(first.FieldName, "Scrivana Signature");
    EXPECT_TRUE(first.DigestMatches);
    EXPECT_TRUE(first.SignatureValid);
    EXPECT_FALSE(first.CoversWholeDocument);
    EXPECT_EQ(first.Revision, 1);
    EXPECT_EQ(first.RevisionLength, FSignedPdf->size());
    EXPECT_EQ(first.ChangesAfter, c.changes);
    // Only a later signature leaves the first one holding; a page or a note added afterwards makes
    // Holds false.
    EXPECT_EQ(first.Holds(), c.changes == TPdfChange::SignaturesOrValidationData);
  }
  const pdf::TPdfVerification report = pdf::VerifyPdfSignatures(twice, nullptr);
  ASSERT_EQ(report.Signatures.size(), 2u);
  EXPECT_EQ(report.Signatures[1].FieldName, "Second");
  EXPECT_TRUE(report.Signatures[1].CoversWholeDocument);
  EXPECT_EQ(report.Signatures[1].Revision, 2);
  EXPECT_EQ(report.Signatures[1].ChangesAfter, TPdfChange::None);
  EXPECT_TRUE(report.AllHold());

  // Each revision is a reading of the file: their number is bounded.
  pdf::TPdfLimits oneRevision;
  // twice has two revisions, so a limit of one makes verification throw LimitExceeded instead of
  // returning a report.
  oneRevision.MaxRevisions = 1;
  try {
    pdf::VerifyPdfSignatures(twice, nullptr, oneRevision);
    ADD_FAILURE() << "no limit";
  } catch (const pdf::EPdfError& error) {
    EXPECT_EQ(error.Kind(), pdf::TPdfErrorKind::LimitExceeded);
    EXPECT_STREQ(error.what(),
                 "the document is too large to read: it has more than 1 revisions (revisions)");
  }
}

TEST_F(PdfVerificationTest, AByteChangedInsideTheSignedRangeBreaksTheDigest) {
  std::string edited = *FSignedPdf;
  // /M is inside the signed range; one digit of its year changes, the file still reads.
  const std::size_t m = edited.find("/M (D:");
  ASSERT_NE(m, std::string::npos);
  edited[m + 7] = edited[m + 7] == '1' ? '2' : '1';
  const pdf::TPdfVerification report = pdf::VerifyPdfSignatures(edited, nullptr);
  ASSERT_EQ(report.Signatures.size(), 1u);
  EXPECT_TRUE(report.Signatures[0].ByteRangeValid);
  EXPECT_FALSE(report.Signatures[0].DigestMatches);
  // The signed attributes themselves are untouched.
  EXPECT_TRUE(report.Signatures[0].SignatureValid);
  EXPECT_FALSE(report.AllHold());
}

TEST_F(PdfVerificationTest, ReadsASignatureAnotherToolMade) {
  // pdfsig signs with a certificate from an NSS database, with SubFilter adbe.pkcs7.detached.
  const test::TTestCertificate other =
      test::MakeTestCertificate(FFolder.Path(), "other", "Other Tool Signer");
  // NSS takes the database location with an "sql:" prefix. The database is created with an empty
  // password, and the other certificate's PKCS#12 is imported into it.
  const std::string nss = "sql:" + (FFolder / "nss").string();
  std::filesystem::create_directory(FFolder / "nss");
  test::RunTool("certutil", {"-N", "-d", nss, "--empty-password"});
  test::RunTool("pk12util", {"-i", other.Pkcs12.string(), "-d", nss, "-W", other.Password});
  // The nickname is the name column of the first listing line whose trust flags are u,u,u, the
  // imported certificate with its key.
  const std::string nick =
      Match(test::RunTool("certutil", {"-L", "-d", nss}), R"(\n(\S[^\n]*?)\s+u,u,u)");
  FFolder.Write("unsigned.pdf", test::ThreePagePdf());
  // pdfsig writes the signed result to a new file and leaves unsigned.pdf as it was.
  test::RunTool("pdfsig",
                {"-add-signature", "-nssdir", nss, "-nick", nick, "-new-signature-field-name",
                 "Other", (FFolder / "unsigned.pdf").string(), (FFolder / "other.pdf").string()});
  const std::string signedByOther = FFolder.Read("other.pdf");
  const crypto::TTrustAnchors anchors = Anchors(other);
  const pdf::TPdfVerification report = pdf::VerifyPdfSignatures(signedByOther, &anchors);
  ASSERT_EQ(report.Signatures.size(), 1u);
  const pdf::TPdfSignatureCheck& check = report.Signatures[0];
  EXPECT_EQ(check.FieldName, "Other");
  EXPECT_EQ(check.SubFilter, "adbe.pkcs7.detached");
  EXPECT_NE(check.SignerSubject.find("CN=Other Tool Signer"), std::string::npos)
      << check.SignerSubject;
  // pdfsig writes no signingTime attribute either.
  EXPECT_EQ(check.ClaimedSigningTimeSource, "M");
  EXPECT_TRUE(check.DigestMatches);
  EXPECT_TRUE(check.SignatureValid);
  EXPECT_TRUE(check.CoversWholeDocument);
  EXPECT_EQ(check.Chain, pdf::TPdfChainStatus::Trusted);
  // pdfsig adds its signature as an incremental update of the unsigned document.
  EXPECT_EQ(check.Revision, static_cast<int>(report.Revisions.size()));
  EXPECT_TRUE(report.AllHold());
}

TEST_F(PdfVerificationTest, AnUnsignedDocumentHasNoSignatures) {
  const pdf::TPdfVerification report = pdf::VerifyPdfSignatures(test::ThreePagePdf(), nullptr);
  EXPECT_TRUE(report.Signatures.empty());
  EXPECT_EQ(report.Revisions.size(), 1u);
  EXPECT_TRUE(report.AllHold());
}

TEST_F(PdfVerificationTest, RefusesWhatIsNotAPdf) {
  struct TCase {
    const char* bytes;
    pdf::TPdfErrorKind kind;
  };
  // Empty and whitespace-only input report Empty. Plain text, and a header with one object but no
  // cross-reference or trailer, report Damaged.
  const TCase cases[] = {{"", pdf::TPdfErrorKind::Empty},
                         {" \n", pdf::TPdfErrorKind::Empty},
                         {"hello, this is text", pdf::TPdfErrorKind::Damaged},
                         {"%PDF-1.7\n1 0 obj << >> endobj\n", pdf::TPdfErrorKind::Damaged}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    try {
      pdf::VerifyPdfSignatures(c.bytes, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const pdf::EPdfError& error) {
      EXPECT_EQ(error.Kind(), c.kind) << error.what();
    }
  }
}

// Time-stamp tokens over chosen bytes, from a test TSA with OpenSSL's TS API.
class TTestTsa {
public:
  // A self-signed key and certificate are made with the openssl command, carrying the critical
  // timeStamping extended key usage of a time-stamping certificate.
  explicit TTestTsa(const test::TTempFolder& folder) {
    const auto key = folder / "tsa.key.pem";
    const auto cert = folder / "tsa.cert.pem";
    test::RunTool("openssl",
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                   cert.string(), "-days", "30", "-subj", "/CN=Scrivana Test TSA", "-addext",
                   "extendedKeyUsage=critical,timeStamping"});
    // Key and certificate become OpenSSL objects owned by this instance and freed in the
    // destructor.
    FKey = Read<EVP_PKEY>(
        key, [](BIO* bio) { return PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr); });
    FCert = Read<X509>(cert,
                       [](BIO* bio) { return PEM_read_bio_X509(bio, nullptr, nullptr, nullptr); });
  }
  ~TTestTsa() {
    EVP_PKEY_free(FKey);
    X509_free(FCert);
  }

  // The DER ContentInfo of a token whose imprint is the SHA-256 of stamped.
  std::string Token(std::string_view stamped) const {
    // A request is built in memory as a TSA client would send it: a SHA-256 imprint, version 1,
    // and a request for the signer certificate so the token carries the TSA's certificate.
    unsigned char digest[32];
    SHA256(reinterpret_cast<const unsigned char*>(stamped.data()), stamped.size(), digest);
    TS_REQ* request = TS_REQ_new();
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* algorithm = X509_ALGOR_new();
    X509_ALGOR_set_md(algorithm, EVP_sha256());
    TS_MSG_IMPRINT_set_algo(imprint, algorithm);
    TS_MSG_IMPRINT_set_msg(imprint, digest, sizeof digest);
    TS_REQ_set_version(request, 1);
    TS_REQ_set_msg_imprint(request, imprint);
    TS_REQ_set_cert_req(request, 1);
    BIO* requestBio = BIO_new(BIO_s_mem());
    // The response context reads the DER-encoded request back from this memory BIO.
    i2d_TS_REQ_bio(requestBio, request);

    TS_RESP_CTX* context = TS_RESP_CTX_new();
    TS_RESP_CTX_set_signer_cert(context, FCert);
    TS_RESP_CTX_set_signer_key(context, FKey);
    // The context needs a default policy to issue a token; this is a fixed test identifier.
    ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1);
    TS_RESP_CTX_set_def_policy(context, policy);
    TS_RESP_CTX_add_md(context, EVP_sha256());
    TS_RESP* response = TS_RESP_create_response(context, requestBio);
    std::string der;
    // A rejected request still yields a response, only without a token. In that case der stays
    // empty, and the throw below reports it.
    if (response && TS_RESP_get_token(response)) {
      unsigned char* out = nullptr;
      // The token is a PKCS#7 SignedData, and its DER encoding is what both the PDF /Contents and
      // the CMS attribute carry.
      const int size = i2d_PKCS7(TS_RESP_get_token(response), &out);
      der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(size));
      OPENSSL_free(out);
    }
    // Every object is freed before der is checked, so the throw below does not skip any cleanup.
    TS_RESP_free(response);
    ASN1_OBJECT_free(policy);
    TS_RESP_CTX_free(context);
    BIO_free(requestBio);
    X509_ALGOR_free(algorithm);
    TS_MSG_IMPRINT_free(imprint);
    TS_REQ_free(request);
    if (der.empty())
      throw std::runtime_error("the test TSA made no token");
    return der;
  }

private:
  // read parses PEM text from a memory BIO; a parse failure returns a null pointer, which is
  // stored as is.
  template <class T, class F> static T* Read(const std::filesystem::path& file, F read) {
    const std::string pem = test::ReadFile(file);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    T* value = read(bio);
    BIO_free(bio);
    return value;
  }
  EVP_PKEY* FKey = nullptr;
  X509* FCert = nullptr;
};

// pdf with one more revision holding the signature field "Stamped" whose value starts with head
// ("<< /Type /Sig ..."), and whose /Contents is contentsFor(the bytes of the byte ranges).
template <class F>
std::string WithSignatureField(const std::string& pdf, const std::string& trailer,
                               const std::string& catalog, const std::string& head, F contentsFor) {
  const int size = std::stoi(Match(trailer, R"(/Size (\d+))"));
  const std::string root = Match(trailer, R"(/Root (\d+ \d+ R))");
  // 32768 hex digits reserve room for 16384 bytes of DER.
  constexpr std::size_t HexSize = 32768;
  // The placeholder has the same width as the final text, three ten-digit numbers, so replacing it
  // later shifts no byte.
  constexpr char Placeholder[] = "/ByteRange [0 0000000000 0000000000 0000000000]";
  std::string catalogWithForm = catalog;
  // The catalog gains an AcroForm naming the widget, object size + 1. The signature dictionary is
  // object size, and the revision's /Size is size + 2.
  catalogWithForm.insert(catalogWithForm.rfind(">>"), " /AcroForm << /Fields [ " +
                                                          std::to_string(size + 1) +
                                                          " 0 R ] /SigFlags 3 >> ");
  std::string out =
      AppendRevision(pdf, size + 2, root,
                     {{std::stoi(root), catalogWithForm},
                      {size, head + " " + Placeholder + " /Contents <" + std::string(HexSize, '0') +
                                 "> /M (D:20260102030405+01'00') >>"},
                      {size + 1, "<< /FT /Sig /T (Stamped) /V " + std::to_string(size) +
                                     " 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] >>"}});
  // The first "/Contents <" followed by zeros marks the gap, and + 10 lands on the '<'. The
  // excluded span therefore holds both angle brackets, and gapEnd is just past '>'. For example,
  // with '<' at 1000 the ranges are 0..1000 and 33770..end.
  const std::size_t gapStart = out.find("/Contents <" + std::string(16, '0')) + 10;
  const std::size_t gapEnd = gapStart + HexSize + 2;
  char range[64];
  std::snprintf(range, sizeof range, "/ByteRange [0 %010zu %010zu %010zu]", gapStart, gapEnd,
                out.size() - gapEnd);
  // The real ranges overwrite the placeholder in place, so the file length and the gap offsets
  // stay valid.
  out.replace(out.find(Placeholder), std::strlen(Placeholder), range);
  // contentsFor sees the file without the gap, taken after /ByteRange is final, so the range
  // numbers are part of what it covers.
  std::string hex = Hex(contentsFor(out.substr(0, gapStart) + out.substr(gapEnd)));
  if (hex.size() > HexSize)
    throw std::runtime_error("the signature does not fit /Contents");
  // Shorter output is padded with '0' so the reserved space stays exactly HexSize digits.
  hex.resize(HexSize, '0');
  // Writing starts at gapStart + 1, just past '<', so both brackets stay in place.
  out.replace(gapStart + 1, HexSize, hex);
  return out;
}

// pdf with one more revision holding a signature made here: SubFilter adbe.pkcs7.detached,
// OpenSSL's CMS_sign with its default signed attributes (signingTime among them), and the token
// tokenFor(signature value) as the signature-time-stamp unsigned attribute.
template <class F>
std::string SignedHere(const std::string& pdf, const std::string& trailer,
                       const std::string& catalog, const test::TTestCertificate& signer,
                       F tokenFor) {
  // Signs content as a detached CMS with default signed attributes. It then passes the signature
  // value to tokenFor and adds the returned token as an unsigned attribute, leaving the signed
  // attributes and the signature value untouched.
  const auto sign = [&](const std::string& content) {
    const std::string certPem = test::ReadFile(signer.CertificatePem);
    const std::string keyPem = test::ReadFile(signer.PrivateKeyPem);
    BIO* certBio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
    BIO* keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // CMS_BINARY signs the bytes exactly as given, without line-ending conversion; CMS_DETACHED
    // keeps them out of the structure.
    CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, data, CMS_DETACHED | CMS_BINARY);
    if (!cms)
      throw std::runtime_error("CMS_sign failed");
    // Index 0 is the only signer info, since exactly one signer was passed.
    CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signerInfo);
    const std::string token =
        tokenFor(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                  static_cast<std::size_t>(ASN1_STRING_length(value))));
    // The token's DER is stored as the attribute value, typed as a SEQUENCE.
    CMS_unsigned_add1_attr_by_NID(signerInfo, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                  token.data(), static_cast<int>(token.size()));
    unsigned char* der = nullptr;
    const int derSize = i2d_CMS_ContentInfo(cms, &der);
    std::string signature(reinterpret_cast<char*>(der), static_cast<std::size_t>(derSize));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    EVP_PKEY_free(key);
    X509_free(cert);
    BIO_free(data);
    BIO_free(keyBio);
    BIO_free(certBio);
    return signature;
  };
  return WithSignatureField(pdf, trailer, catalog,
                            "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached",
                            sign);
}

TEST_F(PdfVerificationTest, ReadsTheSignatureTimestampToken) {
  const TTestTsa tsa(FFolder);
  struct TCase {
    const char* name;
    bool overTheSignature;
  };
  // The cases differ only in what the TSA stamps: the real signature value or unrelated bytes.
  // Unrelated bytes must make ImprintMatches and Holds false while the signature itself stays
  // valid.
  for (const TCase c :
       {TCase{"over the signature value", true}, TCase{"over other bytes", false}}) {
    SCOPED_TRACE(c.name);
    const std::string unsignedPdf = test::ThreePagePdf();
    const std::string trailer = Qpdf(unsignedPdf, "trailer");
    // The catalog is fetched by its object number so that WithSignatureField can add /AcroForm to
    // a copy of it.
    const std::string catalog = Qpdf(unsignedPdf, Match(trailer, R"(/Root (\d+) \d+ R)"));
    const std::string stamped =
        SignedHere(unsignedPdf, trailer, catalog, *FSigner, [&](std::string_view value) {
          return tsa.Token(c.overTheSignature ? value : std::string_view("something else"));
        });
    const pdf::TPdfVerification report = pdf::VerifyPdfSignatures(stamped, nullptr);
    ASSERT_EQ(report.Signatures.size(), 1u);
    const pdf::TPdfSignatureCheck& check = report.Signatures[0];
    EXPECT_EQ(check.FieldName, "Stamped");
    EXPECT_EQ(check.SubFilter, "adbe.pkcs7.detached");
    EXPECT_EQ(check.ClaimedSigningTimeSource, "signingTime");
    EXPECT_TRUE(check.CoversWholeDocument);
    ASSERT_TRUE(check.Timestamp.has_value());
    EXPECT_EQ(check.Timestamp->TsaSubject, "CN=Scrivana Test TSA");
    EXPECT_TRUE(
        std::regex_match(check.Timestamp->Time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << check.Timestamp->Time;
    EXPECT_TRUE(check.Timestamp->SignatureValid);
    EXPECT_EQ(check.Timestamp->ImprintMatches, c.overTheSignature);
    // The token is outside the signed attributes: the signature itself still holds.
    EXPECT_TRUE(check.DigestMatches);
    EXPECT_TRUE(check.SignatureValid);
    EXPECT_EQ(check.Holds(), c.overTheSignature);
  }
}

TEST_F(PdfVerificationTest, ReadsADocumentTimestamp) {
  const TTestTsa tsa(FFolder);
  const std::string unsignedPdf = test::ThreePagePdf();
  const std::string trailer = Qpdf(unsignedPdf, "trailer");
  const std::string catalog = Qpdf(unsignedPdf, Match(trailer, R"(/Root (\d+) \d+ R)"));
  struct TCase {
    const char* name;
    bool overTheRanges;
  };
  for (const TCase c : {TCase{"over the byte ranges", true}, TCase{"over other bytes", false}}) {
    SCOPED_TRACE(c.name);
    // A document time stamp puts the token itself in /Contents, made over the bytes outside the
    // gap. When it is made over other bytes, its imprint no longer matches, which shows up as
    // DigestMatches false.
    const std::string stamped = WithSignatureField(
        unsignedPdf, trailer, catalog,
        "<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161",
        [&](const std::string& content) {
          return tsa.Token(c.overTheRanges ? content : std::string("something else"));
        });
    const pdf::TPdfVerification report = pdf::VerifyPdfSignatures(stamped, nullptr);
    ASSERT_EQ(report.Signatures.size(), 1u);
    const pdf::TPdfSignatureCheck& check = report.Signatures[0];
    EXPECT_TRUE(check.IsDocumentTimestamp);
    EXPECT_EQ(check.SubFilter, "ETSI.RFC3161");
    // /M is D:20260102030405+01'00': an hour ahead of UTC.
    EXPECT_EQ(check.ClaimedSigningTime, "2026-01-02T02:04:05Z");
    EXPECT_EQ(check.ClaimedSigningTimeSource, "M");
    EXPECT_EQ(check.SignerSubject, "CN=Scrivana Test TSA");
    ASSERT_TRUE(check.Timestamp.has_value());
    EXPECT_EQ(check.Timestamp->TsaSubject, "CN=Scrivana Test TSA");
    EXPECT_TRUE(check.Timestamp->SignatureValid);
    EXPECT_EQ(check.DigestMatches, c.overTheRanges);
    EXPECT_TRUE(check.CoversWholeDocument);
    EXPECT_EQ(check.Holds(), c.overTheRanges);
  }
}

TEST(PdfRevisionTest, FindsEachRevisionsEnd) {
  struct TCase {
    std::string bytes;
    std::vector<std::size_t> ends;
  };
  // Each expected end is the offset just past %%EOF and its line ending, with CR LF counting as
  // two bytes. So 21 is the whole first string; in the second, 22 includes "\r\n" and 42 is the
  // string's end. In the third, the %%EOF before startxref is not counted.
  const TCase cases[] = {
      {"x\nstartxref\n12\n%%EOF\n", {21}},
      {"x\nstartxref\n12\n%%EOF\r\ny\nstartxref 40\r%%EOF", {22, 42}},
      {"a %%EOF in a stream\nstartxref\n9\n%%EOF", {37}},
      {"no marker at all", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(pdf::detail::RevisionEnds(c.bytes), c.ends);
  }
}

} // namespace
