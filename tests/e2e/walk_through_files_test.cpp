// The files of the README's walk-through (printed by WalkThroughFiles, as `make run` does) sent
// through the service the way the walk-through sends them: the signature of signatures.json lands
// in the box the walk-through declares for consent.pdf, and every file is taken.
#include "service_fixture.h"
#include "support/test_certificate.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;

const std::string KGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
const std::string KBoundary = "----scrivana-walk-through-2b7d";

// The walk-through's box on page 1: Left 100, Top 700, Width 200, Height 50, in points.
constexpr double KPoint = 25.4 / 72;
constexpr double KBoxLeft = 100 * KPoint, KBoxTop = 700 * KPoint;
constexpr double KBoxRight = 300 * KPoint, KBoxBottom = 750 * KPoint;

using TPart = TMultipartPart;

std::string Multipart(const std::vector<TPart>& parts) {
  return MultipartBody(KBoundary, parts);
}

// Page 1 in grey by pdftoppm at 72 dpi: one byte per point, rows from the top.
struct TGreyPage {
  int Width = 0;
  int Height = 0;
  std::string Pixels;
  int At(int x, int y) const {
    return static_cast<unsigned char>(Pixels[static_cast<std::size_t>(y) * Width + x]);
  }
};

TGreyPage FirstPage(const stdfs::path& pdf) {
  const std::string prefix = pdf.string() + "-page1";
  RunTool("pdftoppm",
          {"-gray", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf.string(), prefix});
  const std::string pgm = ReadFile(prefix + ".pgm");
  TGreyPage page;
  int maxValue = 0;
  int consumed = 0;
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &page.Width, &page.Height, &maxValue, &consumed) !=
          3 ||
      maxValue != 255)
    throw std::runtime_error("pdftoppm wrote no 8-bit PGM");
  page.Pixels = pgm.substr(static_cast<std::size_t>(consumed) + 1);
  return page;
}

class WalkThroughFilesTest : public TServiceTest {
protected:
  WalkThroughFilesTest() {
    const TRunResult made =
        RunProgram(stdfs::path(SCRIVANA_BINARY_DIR) / "src/blankforms/WalkThroughFiles",
                   {(FOutput / "walkthrough").string()});
    EXPECT_EQ(made.Exit.Code, 0) << made.Stderr;
    FKeys = MakeTestCertificate(FKeyFolder.Path(), "demo", "Scrivana Link demo signer");
    FApp.Write("scrivana.pfx", ReadFile(FKeys.Pkcs12));
    FApp.Write("scrivana.pfx.password", FKeys.Password + "\n");
    FApp.Write("scrivana.pub.pem", ReadFile(FKeys.PublicKeyPem));
    FApp.Write(
        "exchange/FormDefs/MedicalHistory.xml",
        ReadFile(stdfs::path(SCRIVANA_SOURCE_DIR) / "demo/exchange/FormDefs/MedicalHistory.xml"));
    Configure("CertificatePasswordFile=scrivana.pfx.password\r\n");
  }

  std::string File(const std::string& name) { return ReadFile(FOutput / "walkthrough" / name); }

  json Result(const std::string& path, const json& args) {
    const THttpAnswer answer = Client().Post("/scrivana/" + path, args.dump());
    EXPECT_EQ(answer.Status, 200) << path << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }

  TTempFolder FKeyFolder;
  TTestCertificate FKeys;
};

} // namespace

TEST_F(WalkThroughFilesTest, EveryFileIsAPdfOrJsonTheToolsRead) {
  for (const char* name : {"consent.pdf", "form.pdf", "signed.pdf"}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(RunTool("qpdf", {"--check", (FOutput / "walkthrough" / name).string()}));
  }
  const json signatures = json::parse(File("signatures.json"));
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0]["field"], "Patient");
}

TEST_F(WalkThroughFilesTest, TheSignatureLandsInTheDeclaredBoxAndEveryUploadIsTaken) {
  Start();
  const json site = {{"Provider", "Dr Grey"}, {"PracticeName", "Smile Dental"}};
  const json patients = json::array(
      {{{"ClassName", "TExactPatientDetailsUK"}, {"firstName", "Ann"}, {"lastName", "Lee"}}});
  const std::uint32_t sid = Result("SessionManager.create", {site, patients})[0];
  ASSERT_EQ(Client()
                .Post("/scrivana/device",
                      json{{"GUID", KGuid}, {"name", "Tablet 1"}, {"pairingPass", 4711}}.dump())
                .Status,
            201);
  EXPECT_EQ(Result("DeviceManager.Pair", {KGuid, 4711, "tablet-app-1"}), json::array({true}));
  Result("ContentManager.AddForm", {sid,
                                    0,
                                    {{"ClassName", "TCPContentForm"},
                                     {"id", "MedicalHistory"},
                                     {"displayName", "Medical history"},
                                     {"mediaType", "application/xml"},
                                     {"isBuiltIn", false}},
                                    json::object()});
  ASSERT_EQ(
      Client()
          .Post("/scrivana/contentFile/" + std::to_string(sid) + "/0/consent", File("consent.pdf"))
          .Status,
      201);
  Result("ContentManager.AddPDFToSign", {sid,
                                         0,
                                         {{"ClassName", "TCPContentPDFToSign"},
                                          {"id", "consent"},
                                          {"displayName", "Consent"},
                                          {"SignatureBoxes",
                                           {{{"Page", 1},
                                             {"Left", 100},
                                             {"Top", 700},
                                             {"Width", 200},
                                             {"Height", 50},
                                             {"Title", "Patient"},
                                             {"Required", true}}}}}});
  EXPECT_EQ(Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  EXPECT_EQ(
      Result("SessionManager.PutData",
             {KGuid, 0, "MedicalHistory", {{"Patient.firstName", "Anna"}, {"Smoker", "yes"}}}),
      json::array({json::array()}));

  const std::string device = "/" + KGuid + "/0/";
  const THttpAnswer tabletSigned = Client().Post("/scrivana/signedPDF" + device + "MedicalHistory",
                                                 Multipart({{"file", File("signed.pdf")}}));
  EXPECT_EQ(tabletSigned.Status, 200) << tabletSigned.Body;
  const THttpAnswer consent = Client().Post("/scrivana/signPDF" + device + "consent",
                                            Multipart({{"signatures", File("signatures.json")}}));
  EXPECT_EQ(consent.Status, 200) << consent.Body;
  const THttpAnswer form = Client().Post(
      "/scrivana/signPDF" + device + "MedicalHistory",
      Multipart({{"file", File("form.pdf")}, {"signatures", File("signatures.json")}}));
  EXPECT_EQ(form.Status, 200) << form.Body;

  const THttpAnswer signedConsent =
      Client().Post("/scrivana/SessionManager.GetSignedPDF", json{sid, 0, "consent"}.dump());
  ASSERT_EQ(signedConsent.Status, 200) << signedConsent.Body;
  FOutput.Write("consent_signed.pdf", signedConsent.Body);
  const stdfs::path signedFile = FOutput / "consent_signed.pdf";
  const std::string check = RunTool("pdfsig", {signedFile.string()});
  EXPECT_NE(check.find("Signature is Valid"), std::string::npos) << check;
  const TRunResult read =
      RunProgram(stdfs::path(SCRIVANA_BINARY_DIR) / "src/signing/SignatureDataReader",
                 {"--key", FKeys.PrivateKeyPem.string(), signedFile.string()});
  EXPECT_EQ(read.Stdout, File("signatures.json")) << read.Stderr;

  // The strokes, and nothing else, changed page 1, all of them inside the declared box.
  const TGreyPage before = FirstPage(FOutput / "walkthrough" / "consent.pdf");
  const TGreyPage after = FirstPage(signedFile);
  ASSERT_EQ(before.Width, after.Width);
  ASSERT_EQ(before.Height, after.Height);
  int inside = 0;
  int outside = 0;
  for (int y = 0; y < after.Height; ++y)
    for (int x = 0; x < after.Width; ++x) {
      if (std::abs(after.At(x, y) - before.At(x, y)) <= 8)
        continue;
      const double xMm = (x + 0.5) * KPoint;
      const double yMm = (y + 0.5) * KPoint;
      if (xMm >= KBoxLeft && xMm <= KBoxRight && yMm >= KBoxTop && yMm <= KBoxBottom)
        ++inside;
      else
        ++outside;
    }
  EXPECT_GT(inside, 50) << "the strokes";
  EXPECT_EQ(outside, 0);

  const THttpAnswer signedForm =
      Client().Post("/scrivana/SessionManager.GetSignedPDF", json{sid, 0, "MedicalHistory"}.dump());
  ASSERT_EQ(signedForm.Status, 200) << signedForm.Body;
  FOutput.Write("MedicalHistory.pdf", signedForm.Body);
  EXPECT_NE(
      RunTool("pdfsig", {(FOutput / "MedicalHistory.pdf").string()}).find("Signature is Valid"),
      std::string::npos);
}

} // namespace scrivana::test
