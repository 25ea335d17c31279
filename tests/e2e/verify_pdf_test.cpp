/*
 * End-to-end checks of the service's PDF verification, reached three ways: the
 * DocumentManager.VerifyPDF call with a session reference, the same call with an uploaded file,
 * and the --verify-pdf command line. The fixture builds one signing certificate, installs it as
 * both signer and sole trust anchor, creates a client key, pairs two tablets, and binds one of
 * them to a session holding an unsigned letter. Tests sign that letter through the bound tablet
 * where they need a signature, then compare reports, error bodies, access answers or exit codes
 * case by case.
 */
#include "service_fixture.h"
#include "support/sample_pdf.h"
#include "support/test_certificate.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace scrivana::test {
namespace {

using json = nlohmann::json;

const std::string KTablet = "{7B2E3C4D-5E6F-4A70-8192-A3B4C5D6E7F8}";
const std::string KOtherTablet = "{0C1D2E3F-4051-4627-8394-A5B6C7D8E9F0}";
const std::string KTabletSecret = "tablet-secret-0123456789abcdef";
const std::string KOtherSecret = "other-secret-0123456789abcdef";
const std::string KBoundary = "----scrivana-verify-5d2c8e";

THeaderList Bearer(const std::string& credential) {
  return {{"Authorization", "Bearer " + credential}};
}

using TPart = TMultipartPart;

std::string Multipart(const std::vector<TPart>& parts) {
  return MultipartBody(KBoundary, parts);
}

THeaderList MultipartHeaders(const std::string& credential) {
  THeaderList headers = Bearer(credential);
  headers.push_back({"Content-Type", "multipart/form-data; boundary=" + KBoundary});
  return headers;
}

// Puts the text into the JSON unescaped, so expected texts that contain quotes must carry them
// already escaped, as the refusal cases do with \\\".
std::string ErrorBody(int status, const std::string& text) {
  return "{\r\n\"ErrorCode\":" + std::to_string(status) + ",\r\n\"ErrorText\":\"" + text +
         "\"\r\n}";
}

// The service with access control and the service's certificate as the one trust anchor; a
// session whose letter the bound tablet signed, and a second paired tablet that is not bound.
class VerifyPdfTest : public TServiceTest {
protected:
  void SetUp() override {
    // One certificate serves as the PKCS#12 signing identity, the signature-data public key and
    // the trusted certificate, which is why reports say the chain is "trusted" and "configured".
    FKeys = MakeTestCertificate(FKeyFolder.Path(), "service", "Scrivana Service Signer");
    FApp.Write("scrivana.pfx", ReadFile(FKeys.Pkcs12));
    FApp.Write("secrets/certificate.pass", FKeys.Password + "\n");
    FApp.Write("keys/signature-data.pub.pem", ReadFile(FKeys.PublicKeyPem));
    FApp.Write("trusted.pem", ReadFile(FKeys.CertificatePem));
    Configure("AccessControl=true\r\nCertificatePasswordFile=secrets/certificate.pass\r\n"
              "SignatureDataPublicKey=keys/signature-data.pub.pem\r\n"
              "TrustedCertificatesFile=trusted.pem\r\n");
    // Runs before Start against the folder that already holds the configuration; the key is the
    // first line of its stdout, cut at the first CR or LF, or the whole output if there is none.
    const TRunResult key = RunProgram(
        ServiceProgram(), {"--add-client-key", "front-desk", "--app-dir", FApp.Path().string()});
    ASSERT_EQ(key.Exit.Code, 0) << key.Stderr;
    FClientKey = key.Stdout.substr(0, key.Stdout.find_first_of("\r\n"));
    Start();
    // Both tablets register with the same pairing pass that DeviceManager.Pair then presents; each
    // gets its own secret, which later serves as its bearer credential.
    for (const auto& [guid, secret] :
         {std::pair(KTablet, KTabletSecret), std::pair(KOtherTablet, KOtherSecret)}) {
      ASSERT_EQ(Client()
                    .Post("/scrivana/device", json{{"GUID", guid},
                                                   {"name", "Tablet"},
                                                   {"pairingPass", 4242},
                                                   {"deviceSecret", secret}}
                                                  .dump())
                    .Status,
                201);
      ASSERT_EQ(Call("DeviceManager.Pair", {guid, 4242, "app"}), json::array({true}));
    }
    const json patients = json::array({{{"ClassName", "TExactPatientDetailsUK"},
                                        {"firstName", "Ann"},
                                        {"lastName", "Lee"},
                                        {"Id", "P-1"}}});
    // The create call answers an array whose first element is the new SID; the empty object stands
    // for no session details.
    FSid = Call("SessionManager.create", {json::object(), patients}).at(0).get<std::uint32_t>();
    // Kept unsigned in FLetter; it is the upload, the "letter.pdf" input to the command line, and
    // the content of the wrong-part multipart case.
    FLetter = LetterPdf(2);
    ASSERT_EQ(Client()
                  .Send("PUT", "/scrivana/contentFile/" + std::to_string(FSid) + "/0/letter",
                        FLetter, Bearer(FClientKey))
                  .Status,
              201);
    // The answer is not checked here, but Call still expects status 200 for it.
    Call("ContentManager.AddPDFToSign", {FSid,
                                         0,
                                         {{"ClassName", "TCPContentPDFToSign"},
                                          {"id", "letter"},
                                          {"displayName", "Letter"},
                                          {"mediaType", "application/pdf"},
                                          {"SignatureBoxes", json::array()}}});
    // Only KTablet is bound; KOtherTablet stays unbound to serve as the refused second tablet.
    ASSERT_EQ(Call("SessionManager.BindDevice", {FSid, KTablet}), json::array({true}));
  }

  // On any status but 200 the expectation fails and a null JSON comes back, so later .at() lookups
  // throw instead of reading garbage.
  json Call(const std::string& method, const json& args) {
    const THttpAnswer answer =
        Client().Post("/scrivana/" + method, args.dump(), Bearer(FClientKey));
    EXPECT_EQ(answer.Status, 200) << method << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }

  void SignLetter() {
    // One horizontal stroke across the 240 by 80 capture area, placed in the PDF at (30, 120) with
    // a 60 by 20 box.
    const json box = {
        {"field", "Patient"},
        {"signature", json::array({{{"mx", 0}, {"my", 40}, {"lx", 240}, {"ly", 40}}})},
        {"position", {{"x", 30}, {"y", 120}}},
        {"size_pdf", {{"w", 60}, {"h", 20}}},
        {"size", {{"w", 240}, {"h", 80}}}};
    // Authenticated with the bound tablet's secret, since signing goes through the device bound to
    // the session.
    const THttpAnswer answer = Client().Post("/scrivana/signPDF/" + KTablet + "/0/letter",
                                             Multipart({{"signatures", json::array({box}).dump()}}),
                                             Bearer(KTabletSecret));
    ASSERT_EQ(answer.Status, 200) << answer.Body;
  }

  std::string SignedLetter() {
    const THttpAnswer answer = Client().Post("/scrivana/SessionManager.GetSignedPDF",
                                             json{FSid, 0, "letter"}.dump(), Bearer(FClientKey));
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    return answer.Body;
  }

  // Headers decide the form: a multipart Content-Type selects the file form, anything else is read
  // as the JSON session reference.
  THttpAnswer Verify(const std::string& body, const THeaderList& headers) {
    return Client().Post("/scrivana/DocumentManager.VerifyPDF", body, headers);
  }

  // The [SID, patient index, content id] triple the session form expects; patient 0 and "letter"
  // match what SetUp added.
  std::string SessionForm() const { return json{FSid, 0, "letter"}.dump(); }

  TTempFolder FKeyFolder;
  TTestCertificate FKeys;
  std::string FClientKey;
  std::uint32_t FSid = 0;
  std::string FLetter;
};

TEST_F(VerifyPdfTest, ReportsTheSessionsDocumentInBothForms) {
  // Before signing, the session form reports the document as uploaded: no signature.
  const THttpAnswer before = Verify(SessionForm(), Bearer(FClientKey));
  ASSERT_EQ(before.Status, 200) << before.Body;
  EXPECT_EQ(json::parse(before.Body).at("signatureCount"), 0);
  EXPECT_EQ(json::parse(before.Body).at("allIntact"), true);

  SignLetter();
  const THttpAnswer bySession = Verify(SessionForm(), Bearer(FClientKey));
  ASSERT_EQ(bySession.Status, 200) << bySession.Body;
  EXPECT_EQ(bySession.Header("Content-Type"), "application/json; charset=UTF-8");
  const json report = json::parse(bySession.Body);
  EXPECT_EQ(report.at("allIntact"), true);
  EXPECT_EQ(report.at("trustAnchors"), "configured");
  ASSERT_EQ(report.at("signatures").size(), 1u);
  const json& signature = report.at("signatures").at(0);
  EXPECT_EQ(signature.at("subFilter"), "ETSI.CAdES.detached");
  EXPECT_NE(
      signature.at("signer").at("subject").get<std::string>().find("CN=Scrivana Service Signer"),
      std::string::npos)
      << signature;
  EXPECT_EQ(signature.at("digestMatches"), true);
  EXPECT_EQ(signature.at("signatureValid"), true);
  EXPECT_EQ(signature.at("coversWholeDocument"), true);
  EXPECT_EQ(signature.at("chain").at("status"), "trusted");
  EXPECT_EQ(signature.at("changesAfter"), "none");
  EXPECT_EQ(signature.at("intact"), true);

  // The same bytes posted as a file give the same report.
  const THttpAnswer byFile =
      Verify(Multipart({{"file", SignedLetter()}}), MultipartHeaders(FClientKey));
  ASSERT_EQ(byFile.Status, 200) << byFile.Body;
  // The whole report must equal the session-form report, not only selected fields.
  EXPECT_EQ(json::parse(byFile.Body), report);
}

TEST_F(VerifyPdfTest, RefusesWhatItCannotRead) {
  struct TCase {
    const char* name;
    std::string body;
    bool multipart;
    int status;
    std::string text;
  };
  // The first two cases fail while reading the multipart body; the next two fail on the body's
  // shape. The last one fails only once the content id is looked up, which yields 500 rather than
  // 400.
  const TCase cases[] = {
      {"no file part", Multipart({{"document", FLetter}}), true, 400,
       "The multipart body holds no part \\\"file\\\" with a PDF"},
      {"a file that is not a PDF", Multipart({{"file", "plain text"}}), true, 400,
       "The file is not a PDF that can be read: damaged PDF (reading): document: can't find "
       "startxref"},
      {"two arguments", "[1,0]", false, 400,
       "VerifyPDF takes a multipart body whose part \\\"file\\\" is the PDF, or the JSON array "
       "[SID, patient index, content id]"},
      {"no JSON", "verify please", false, 400,
       "VerifyPDF takes a multipart body whose part \\\"file\\\" is the PDF, or the JSON array "
       "[SID, patient index, content id]"},
      {"a content the patient lacks", json{FSid, 0, "other"}.dump(), false, 500,
       "Exception DocToSignNotFound: Unable to find the document to be signed other"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const THttpAnswer answer =
        Verify(c.body, c.multipart ? MultipartHeaders(FClientKey) : Bearer(FClientKey));
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(answer.Body, ErrorBody(c.status, c.text));
  }
}

TEST_F(VerifyPdfTest, AnswersTheBoundDeviceOnlyForItsOwnSession) {
  SignLetter();
  struct TCase {
    const char* name;
    std::string credential;
    bool multipart;
    int status;
  };
  // The bound tablet may verify only through the session form; an uploaded file is refused to it
  // even when it is the same signed letter. The unbound tablet is refused the session form too.
  const TCase cases[] = {
      {"a practice client, session form", FClientKey, false, 200},
      {"a practice client, file", FClientKey, true, 200},
      {"the bound tablet, session form", KTabletSecret, false, 200},
      {"the bound tablet, file", KTabletSecret, true, 403},
      {"another tablet, session form", KOtherSecret, false, 403},
      {"no credential", "", false, 401},
  };
  const std::string signedLetter = SignedLetter();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty credential sends no Authorization header at all, which yields 401 rather than 403.
    THeaderList headers = c.credential.empty() ? THeaderList{} : Bearer(c.credential);
    if (c.multipart)
      headers.push_back({"Content-Type", "multipart/form-data; boundary=" + KBoundary});
    const THttpAnswer answer =
        Verify(c.multipart ? Multipart({{"file", signedLetter}}) : SessionForm(), headers);
    EXPECT_EQ(answer.Status, c.status) << answer.Body;
  }
  // A tablet bound to no session is refused its former session's document after unbinding.
  Call("SessionManager.UnBindDevice", {KTablet});
  EXPECT_EQ(Verify(SessionForm(), Bearer(KTabletSecret)).Status, 403);
}

TEST_F(VerifyPdfTest, TheCommandLineExitsWithWhatTheReportSays) {
  SignLetter();
  const std::string signedLetter = SignedLetter();
  std::string edited = signedLetter;
  // Finds the first "/M (D:" date entry in the signed file; the assertion stops the test if the
  // signer wrote none.
  const std::size_t m = edited.find("/M (D:");
  ASSERT_NE(m, std::string::npos);
  // The character at m + 7 is the second after "D:"; it becomes '2' if it was '1' and '1'
  // otherwise, so the copy differs from the signed file by exactly one byte.
  edited[m + 7] = edited[m + 7] == '1' ? '2' : '1';
  FOutput.Write("signed.pdf", signedLetter);
  FOutput.Write("edited.pdf", edited);
  FOutput.Write("letter.pdf", FLetter);
  FOutput.Write("note.txt", "not a PDF");
  // With no configuration the report shows "noneConfigured", and the signed letter still exits 0,
  // so exit codes follow intactness, not trust.
  TTempFolder bare; // no configuration: no trust anchors
  struct TCase {
    const char* file;
    const TTempFolder* appDir;
    int exit;
    std::string trust; // the report's "trustAnchors"; "" when there is no report
  };
  // Exit 0 means all intact, 1 a report that is not intact, and 2 no report at all; the unsigned
  // letter passes because, as the first test shows, it reports no signatures with allIntact true.
  const TCase cases[] = {
      {"signed.pdf", &FApp, 0, "configured"},
      {"signed.pdf", &bare, 0, "noneConfigured"},
      {"edited.pdf", &bare, 1, "noneConfigured"},
      {"letter.pdf", &bare, 0, "noneConfigured"},
      {"note.txt", &bare, 2, ""},
      {"missing.pdf", &bare, 2, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const TRunResult run =
        RunProgram(ServiceProgram(), {"--verify-pdf", (FOutput / c.file).string(), "--app-dir",
                                      c.appDir->Path().string()});
    EXPECT_EQ(run.Exit.Code, c.exit) << run.Stderr;
    // Without a report, stdout must stay empty and stderr must name the file that was refused.
    if (c.trust.empty()) {
      EXPECT_EQ(run.Stdout, "");
      EXPECT_NE(run.Stderr.find(c.file), std::string::npos) << run.Stderr;
      continue;
    }
    const json report = json::parse(run.Stdout);
    EXPECT_EQ(report.at("trustAnchors"), c.trust);
    // Ties the report to the exit code: allIntact is true exactly when the exit is 0.
    EXPECT_EQ(report.at("allIntact"), c.exit == 0);
  }
  EXPECT_NE(RunProgram(ServiceProgram(), {"--help"}).Stdout.find("--verify-pdf FILE"),
            std::string::npos);
}

} // namespace
} // namespace scrivana::test
