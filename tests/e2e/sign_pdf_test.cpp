/*
 * End-to-end tests of the signPDF endpoint against a running service. The fixture writes a test
 * certificate, a consent form definition, a coordinates file and a three-page letter into the
 * service's folder. Each test installs credentials and settings before Start, then builds a
 * session with PreparedSession and posts multipart signature boxes to signPDF. The results are
 * checked through the HTTP answers, the stored files and external tools: pdfsig, qpdf, pdftotext,
 * pdfinfo, and pdftoppm renders compared pixel by pixel. SignatureDataReader decrypts the
 * signature data embedded in the XMP.
 */
#include "service_fixture.h"
#include "support/sample_pdf.h"
#include "support/test_certificate.h"
#include "support/trust_services.h"

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;

// KGuid is the tablet that PreparedSession binds to the session. KIdleGuid is registered but never
// bound, which drives the "not bound" refusal. Multipart separates its parts with KBoundary, and
// the truncated-body case builds its own opening from it.
const std::string KGuid = "{7B2E3C4D-5E6F-4A70-8192-A3B4C5D6E7F8}";
const std::string KIdleGuid = "{0C1D2E3F-4051-4627-8394-A5B6C7D8E9F0}";
const std::string KBoundary = "----scrivana-e2e-7f3a9c1e5b";

// Written to exchange/FormDefs by the constructor; PreparedSession adds it as the content
// "consent".
constexpr char KConsentDefinition[] = R"(<form template="consent.rtm">
  <tab><field name="consent" type="boolean" title="I consent"/></tab>
</form>)";

// The coordinates file of the document "letter": the witness's box, 5 mm right of the entry.
constexpr char KLetterCoordinates[] =
    R"([{"name":"Witness","x":100,"y":140,"boundingbox":{"x":5,"y":0,"w":50,"h":25}}])";

// Rebuilds the service's error body byte for byte, CRLFs included. For example, ErrorBody(404,
// "Device not found") gives {\r\n"ErrorCode":404,\r\n"ErrorText":"Device not found"\r\n}. The 500
// cases compare only a prefix of it.
std::string ErrorBody(int status, const std::string& text) {
  return "{\r\n\"ErrorCode\":" + std::to_string(status) + ",\r\n\"ErrorText\":\"" + text +
         "\"\r\n}";
}

// A box whose bitmap (width by height pixels) is crossed by one horizontal stroke through its
// middle row, drawn from my to ly (a fraction is rounded).
json Box(const std::string& field, double x, double y, double w, double h, const json& page,
         int width = 240, int height = 80, double my = 40) {
  // The stroke runs from (0, my) to (width, 40). With the defaults it lies on row 40 of 80, so the
  // stamp's stroke falls at y + h/2: a box at y=120 with h=20 strokes at 130 mm, the StrokeY that
  // ExpectStamps is given.
  json box = {{"field", field},
              {"signature", json::array({{{"mx", 0}, {"my", my}, {"lx", width}, {"ly", 40}}})},
              {"position", {{"x", x}, {"y", y}}},
              {"size_pdf", {{"w", w}, {"h", h}}},
              {"size", {{"w", width}, {"h", height}}}};
  // A null page leaves the key out of the box entirely.
  if (!page.is_null())
    box["page"] = page;
  return box;
}

using TPart = TMultipartPart;

// Every multipart body in these tests uses the one boundary, KBoundary.
std::string Multipart(const std::vector<TPart>& parts) {
  return MultipartBody(KBoundary, parts);
}

// A page rendered in grey by pdftoppm at 144 dpi.
struct TGreyPage {
  // Must equal the "-r 144" given to pdftoppm. Px truncates: 25.4 mm is 144 px, and 30 mm is
  // 170.08, so 170.
  static constexpr double Dpi = 144;
  int Width = 0;
  int Height = 0;
  std::string Pixels;
  // Row-major, one byte per pixel; the unsigned cast keeps values in 0..255.
  int At(int x, int y) const {
    return static_cast<unsigned char>(Pixels[static_cast<std::size_t>(y) * Width + x]);
  }
  static int Px(double mm) { return static_cast<int>(mm * Dpi / 25.4); }
};

// Renders one page in grey into folder. -singlefile makes the output exactly prefix.pgm, so a
// later render of the same page number overwrites it. The binary PGM header is then parsed by
// hand.
TGreyPage RenderPage(const stdfs::path& pdf, int page, const stdfs::path& folder) {
  stdfs::create_directories(folder);
  const std::string prefix = (folder / ("page-" + std::to_string(page))).string();
  RunTool("pdftoppm", {"-gray", "-r", "144", "-f", std::to_string(page), "-l", std::to_string(page),
                       "-singlefile", pdf.string(), prefix});
  const std::string pgm = ReadFile(prefix + ".pgm");
  TGreyPage image;
  int maxValue = 0;
  int consumed = 0;
  // %n is not counted in sscanf's result, so 3 means all three header numbers were read. consumed
  // is the offset just past maxval.
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &image.Width, &image.Height, &maxValue,
                  &consumed) != 3 ||
      maxValue != 255)
    throw std::runtime_error("pdftoppm wrote no 8-bit PGM");
  // One whitespace byte separates maxval from the pixel data, hence the +1.
  image.Pixels = pgm.substr(static_cast<std::size_t>(consumed) + 1);
  // An 8-bit grey image holds exactly Width × Height bytes.
  if (image.Pixels.size() != static_cast<std::size_t>(image.Width) * image.Height)
    throw std::runtime_error("a PGM of the wrong size");
  return image;
}

// Where a stamp with a horizontal stroke lies on a page, in millimetres.
struct TStamp {
  // X and Y are the box's corner, with Y and StrokeY counted down from the page's top, like the
  // rows of the rendered image.
  double X, Y, W, H;
  double StrokeY; // the stroke's middle
};

// The constructor needs FKeyFolder, which lives as long as the fixture, so the key files stay
// readable for ReadSignatureData and for reinstalling.
class SignPdfTest : public TServiceTest {
protected:
  SignPdfTest() {
    FKeys = MakeTestCertificate(FKeyFolder.Path(), "service", "Scrivana Service Signer");
    FApp.Write("exchange/FormDefs/consent.xml", KConsentDefinition);
    FApp.Write("exchange/FormTpls/letter.json", KLetterCoordinates);
    // Three pages: "first,last" stamps pages 1 and 3, and page 7 lies beyond the document.
    FLetter = LetterPdf(3);
  }

  // Certificate, password file and public key where the configuration below expects them.
  void InstallCredentials(const TTestCertificate& keys) {
    FApp.Write("scrivana.pfx", ReadFile(keys.Pkcs12));
    FApp.Write("secrets/certificate.pass", keys.Password + "\n");
    FApp.Write("keys/signature-data.pub.pem", ReadFile(keys.PublicKeyPem));
  }
  void ConfigureSigning() {
    Configure("CertificatePasswordFile=secrets/certificate.pass\r\n"
              "SignatureDataPublicKey=keys/signature-data.pub.pem\r\n");
  }

  // Posts one call to /scrivana/<path> and answers its "result" member. A non-200 answer is
  // recorded as a failure and yields null json, so the caller continues and reports its own
  // failures.
  json Result(const std::string& path, const json& args) {
    const THttpAnswer answer = Client().Post("/scrivana/" + path, args.dump());
    EXPECT_EQ(answer.Status, 200) << path << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }

  // A session with one patient, a bound tablet and an idle one, the letter uploaded and attached
  // to sign, and the consent form filled in on the tablet. Answers the SID.
  std::uint32_t PreparedSession() {
    const json sid = Result("SessionManager.create", DemoSessionArguments());
    // The SID is the first element of the result array; 0 when the create call failed.
    const std::uint32_t number = sid.is_array() ? sid[0].get<std::uint32_t>() : 0;
    // Both tablets must register (201); only KGuid is bound below.
    for (const std::string& guid : {KGuid, KIdleGuid})
      EXPECT_EQ(Client()
                    .Post("/scrivana/device",
                          json{{"GUID", guid}, {"name", "Tablet"}, {"pairingPass", 1}}.dump())
                    .Status,
                201);
    // The letter's bytes go in under patient index 0 and content id "letter" before AddPDFToSign
    // refers to them.
    EXPECT_EQ(
        Client()
            .Send("PUT", "/scrivana/contentFile/" + std::to_string(number) + "/0/letter", FLetter)
            .Status,
        201);
    // No boxes here; signPDF supplies them in its "signatures" part.
    Result("ContentManager.AddPDFToSign", {number,
                                           0,
                                           {{"ClassName", "TCPContentPDFToSign"},
                                            {"id", "letter"},
                                            {"displayName", "Letter"},
                                            {"mediaType", "application/pdf"},
                                            {"SignatureBoxes", json::array()}}});
    Result("ContentManager.AddForm", {number,
                                      0,
                                      {{"ClassName", "TCPContentForm"},
                                       {"id", "consent"},
                                       {"displayName", "Consent"},
                                       {"mediaType", "application/xml"},
                                       {"isBuiltIn", false}},
                                      json::object()});
    // Binding must come before PutData, which addresses the tablet by GUID rather than by SID.
    EXPECT_EQ(Result("SessionManager.BindDevice", {number, KGuid}), json::array({true}));
    EXPECT_EQ(Result("SessionManager.PutData", {KGuid, 0, "consent", {{"consent", "true"}}}),
              json::array({json::array()}));
    return number;
  }

  // The path is device GUID, patient index 0, content id. The refusal table varies each of these
  // segments in turn.
  THttpAnswer SignPdf(const std::string& contentId, const std::string& body) {
    return Client().Post("/scrivana/signPDF/" + KGuid + "/0/" + contentId, body);
  }

  // A file of the patient's among the session's files; nothing when there is none.
  std::optional<std::string> PatientFile(const std::string& name) {
    // Looks under "0/" of the session's files, the patient with index 0.
    return StoredFile(TFileArea::Session, OnlyOwner(TFileArea::Session), "0/" + name);
  }

  // The filled attribute of the patient's section for the content, in the session's copy of the
  // publication file; "" when absent.
  std::string Filled(const std::string& contentId) {
    // Finds the section of contents.xml that has a child with this id and answers its filled
    // attribute. pugixml gives "" for a missing attribute. A missing file becomes "", which fails
    // to parse and fails the expectation.
    pugi::xml_document contents;
    const std::string file = PatientFile("contents.xml").value_or("");
    EXPECT_TRUE(contents.load_string(file.c_str())) << file;
    for (pugi::xml_node section : contents.child("contents").children("section"))
      for (pugi::xml_node child : section.children())
        if (std::string(child.attribute("id").value()) == contentId)
          return section.attribute("filled").value();
    ADD_FAILURE() << "no section for " << contentId;
    return {};
  }

  // The body is the raw signed PDF, compared byte for byte against the stored copy.
  std::string Fetch(std::uint32_t sid, const std::string& contentId) {
    const THttpAnswer answer =
        Client().Post("/scrivana/SessionManager.GetSignedPDF", json{sid, 0, contentId}.dump());
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    return answer.Body;
  }

  // Decrypts the signature data with the private key and prints it; its exit code and streams go
  // to the caller.
  TRunResult ReadSignatureData(const stdfs::path& pdf, const stdfs::path& key) {
    return RunProgram(stdfs::path(SCRIVANA_BINARY_DIR) / "src/signing/SignatureDataReader",
                      {"--key", key.string(), pdf.string()});
  }

  // Every pixel of the signed page that differs from the original lies on the stroke of one of
  // the stamps (within a millimetre of its row, inside its box), every stamp's stroke is dark
  // across its box, and its box shows the grey band elsewhere: the white of the bitmap is
  // transparent.
  void ExpectStamps(const stdfs::path& original, const stdfs::path& stamped, int page,
                    const std::vector<TStamp>& stamps) {
    SCOPED_TRACE("page " + std::to_string(page));
    const TGreyPage before = RenderPage(original, page, FOutput / "before");
    const TGreyPage after = RenderPage(stamped, page, FOutput / "after");
    ASSERT_EQ(before.Width, after.Width);
    ASSERT_EQ(before.Height, after.Height);
    // The allowed band runs from 1 mm above to 1 mm below StrokeY, and one pixel past the box on
    // either side. For {30,120,60,20,130} that is columns 169..511 and rows 731..742.
    auto onStroke = [&](int x, int y) {
      for (const TStamp& s : stamps)
        if (x >= TGreyPage::Px(s.X) - 1 && x <= TGreyPage::Px(s.X + s.W) + 1 &&
            y >= TGreyPage::Px(s.StrokeY - 1) && y <= TGreyPage::Px(s.StrokeY + 1))
          return true;
      return false;
    };
    // A difference of 8 grey levels or less counts as unchanged, which absorbs antialiasing. stray
    // counts every stray pixel, but only the first five are reported.
    int stray = 0;
    for (int y = 0; y < after.Height; ++y)
      for (int x = 0; x < after.Width; ++x)
        if (std::abs(after.At(x, y) - before.At(x, y)) > 8 && !onStroke(x, y) && stray++ < 5)
          ADD_FAILURE() << "changed pixel at (" << x << ", " << y << "): " << before.At(x, y)
                        << " became " << after.At(x, y);
    EXPECT_EQ(stray, 0);
    for (const TStamp& s : stamps) {
      const int row = TGreyPage::Px(s.StrokeY);
      // Every 7th column is sampled from 1 mm inside each edge; "dark" means below 64.
      for (int x = TGreyPage::Px(s.X + 1); x < TGreyPage::Px(s.X + s.W - 1); x += 7)
        EXPECT_LT(after.At(x, row), 64) << "stroke at (" << x << ", " << row << ")";
      // Above and below the stroke, inside the box: the band, untouched.
      for (double y : {s.Y + 1, s.Y + s.H - 1}) {
        // The box's middle column, 1 mm inside its top and bottom edges, where no stroke reaches.
        const int x = TGreyPage::Px(s.X + s.W / 2);
        EXPECT_EQ(after.At(x, TGreyPage::Px(y)), before.At(x, TGreyPage::Px(y)));
        EXPECT_NEAR(after.At(x, TGreyPage::Px(y)), 128, 2);
      }
    }
  }

  // Owns the key files of both certificates made in these tests.
  TTempFolder FKeyFolder;
  TTestCertificate FKeys;
  std::string FLetter;
};

} // namespace

TEST_F(SignPdfTest, SignsADocumentWithStampsWhereTheBoxesPutThemAndItsDataInTheXmp) {
  // Credentials and settings must be in place before Start; PreparedSession needs the running
  // service.
  InstallCredentials(FKeys);
  ConfigureSigning();
  Start();
  const std::uint32_t sid = PreparedSession();
  // "first,last" puts one stamp on page 1 and one on page 3. The Witness box takes its place from
  // the coordinates file: x 100+5=105, y 140+0=140, 50 by 25 mm, with its stroke at 140+12.5=152.5
  // mm.
  const json signatures = json::array({
      Box("Patient", 30, 120, 60, 20, "first,last"),
      // Placed by the coordinates file, whatever its own position; a stroke row of 40.5 is
      // rounded to 40, not a reason to drop the box.
      Box("Witness", 10, 10, 90, 90, 1, 200, 80, 40.5),
      // Page 7 of three: no page at all.
      Box("Dentist", 30, 160, 60, 20, 7),
  });
  // dump(1) indents the JSON and a CRLF is appended, so matching the reader's output proves the
  // part was embedded unaltered.
  const std::string uploaded = signatures.dump(1) + "\r\n"; // exactly these bytes come back
  const THttpAnswer answer = SignPdf("letter", Multipart({{"signatures", uploaded}}));
  EXPECT_EQ(answer.Status, 200) << answer.Body;
  EXPECT_EQ(answer.Body, "{}");
  EXPECT_EQ(Filled("letter"), "true");

  const std::string signedPdf = Fetch(sid, "letter");
  // The stored signed copy is what GetSignedPDF serves.
  EXPECT_EQ(PatientFile("letter_signed.pdf"), signedPdf);
  EXPECT_EQ(PatientFile("letter"), FLetter) << "the upload stays as it was";
  FOutput.Write("original.pdf", FLetter);
  FOutput.Write("signed.pdf", signedPdf);
  const stdfs::path original = FOutput / "original.pdf";
  const stdfs::path signedFile = FOutput / "signed.pdf";

  // The report must name the field, the signer's CN and the CAdES detached subfilter, and confirm
  // that the signature covers the whole document.
  const std::string check = RunTool("pdfsig", {signedFile.string()});
  EXPECT_NE(check.find("Signature is Valid"), std::string::npos) << check;
  EXPECT_NE(check.find("Total document signed"), std::string::npos) << check;
  EXPECT_NE(check.find("Scrivana Signature"), std::string::npos) << check;
  EXPECT_NE(check.find("CN=Scrivana Service Signer"), std::string::npos) << check;
  EXPECT_NE(check.find("ETSI.CAdES.detached"), std::string::npos) << check;
  EXPECT_NO_THROW(RunTool("qpdf", {"--check", signedFile.string()}));
  // Stamps add only graphics, so the extracted text is identical.
  EXPECT_EQ(RunTool("pdftotext", {signedFile.string(), "-"}),
            RunTool("pdftotext", {original.string(), "-"}));

  // Page 1 from "first,last": stroke at 120 + 20/2 = 130 mm.
  ExpectStamps(original, signedFile, 1, {{30, 120, 60, 20, 130}});
  ExpectStamps(original, signedFile, 2, {{105, 140, 50, 25, 152.5}});
  // Page 3 from "last"; the Dentist box asked for page 7 and left no mark anywhere.
  ExpectStamps(original, signedFile, 3, {{30, 120, 60, 20, 130}});

  pugi::xml_document xmp;
  const std::string meta = RunTool("pdfinfo", {"-meta", signedFile.string()});
  EXPECT_TRUE(xmp.load_string(meta.c_str())) << meta;
  // The signature data's namespace is present in the XMP returned by pdfinfo -meta.
  EXPECT_NE(meta.find("xmlns:orvenna=\"urn:scrivana:signature-data:1.0\""), std::string::npos);
  const TRunResult read = ReadSignatureData(signedFile, FKeys.PrivateKeyPem);
  EXPECT_EQ(read.Exit.Code, 0) << read.Stderr;
  EXPECT_EQ(read.Stdout, uploaded);
}

TEST_F(SignPdfTest, AFormPdfSignedOnTheDeviceKeepsItsSignatureWhenSignedAgain) {
  // The tablet's own signature: the first signing, with a certificate of its own.
  const TTestCertificate tablet = MakeTestCertificate(FKeyFolder.Path(), "tablet", "Tablet Signer");
  // Installed before Start, so the first signing uses the tablet's certificate.
  InstallCredentials(tablet);
  ConfigureSigning();
  Start();
  const std::uint32_t sid = PreparedSession();
  // One stamp on the last page, page 3.
  const std::string signatures = json::array({Box("Patient", 30, 120, 60, 20, "last")}).dump();
  ASSERT_EQ(SignPdf("letter", Multipart({{"signatures", signatures}})).Status, 200);
  // This result stands in for a PDF the tablet signed itself.
  const std::string deviceSigned = Fetch(sid, "letter");

  // The certificate is read by each call: the service's own signs the form from now on.
  InstallCredentials(FKeys);
  // The "file" part supplies the form PDF. Its empty box list gives no stamps and becomes the
  // embedded data "[]".
  const THttpAnswer answer =
      SignPdf("consent", Multipart({{"file", deviceSigned}, {"signatures", json::array().dump()}}));
  EXPECT_EQ(answer.Status, 200) << answer.Body;
  const std::string signedForm = Fetch(sid, "consent");
  // The second signing must be an incremental update: the first file is an exact prefix of the new
  // one.
  EXPECT_EQ(signedForm.substr(0, deviceSigned.size()), deviceSigned)
      << "the tablet's bytes stay as they were, the new signature is appended";
  FOutput.Write("form.pdf", signedForm);
  const std::string check = RunTool("pdfsig", {(FOutput / "form.pdf").string()});
  // Counts each occurrence of the phrase; both the tablet's and the service's signature must
  // validate.
  std::size_t valid = 0;
  for (std::size_t at = check.find("Signature is Valid"); at != std::string::npos;
       at = check.find("Signature is Valid", at + 1))
    ++valid;
  EXPECT_EQ(valid, 2u) << check;
  EXPECT_NE(check.find("CN=Tablet Signer"), std::string::npos) << check;
  EXPECT_NE(check.find("CN=Scrivana Service Signer"), std::string::npos) << check;
  EXPECT_NE(check.find("Total document signed"), std::string::npos) << check;
  EXPECT_NO_THROW(RunTool("qpdf", {"--check", (FOutput / "form.pdf").string()}));
  const TRunResult read = ReadSignatureData(FOutput / "form.pdf", FKeys.PrivateKeyPem);
  // The data read back is the second call's empty list, not the first call's box.
  EXPECT_EQ(read.Stdout, "[]") << read.Stderr;
}

TEST_F(SignPdfTest, EveryRefusalIsAnsweredStoresNothingAndMarksNothingFilled) {
  InstallCredentials(FKeys);
  ConfigureSigning();
  Start();
  PreparedSession();
  // A device that is registered but bound to no session.
  const std::string signatures = json::array({Box("Patient", 30, 120, 60, 20, 0)}).dump();
  const std::string good = Multipart({{"signatures", signatures}});
  FOutput.Write("letter.pdf", FLetter);
  // AES-256 with both a user and an owner password, for the password refusal.
  RunTool("qpdf", {"--encrypt", "user", "owner", "256", "--", (FOutput / "letter.pdf").string(),
                   (FOutput / "locked.pdf").string()});
  std::string brokenXref = FLetter;
  // The 10 skips the 9 letters of "startxref" and a one-byte line end. The offset number is then
  // replaced by 17, so the cross-reference points nowhere valid.
  const std::size_t offset = brokenXref.rfind("startxref") + 10;
  brokenXref.replace(offset, brokenXref.find('\n', offset) - offset, "17");
  const std::string d = "/scrivana/signPDF/" + KGuid;
  // A stamp placed or sized beyond any page once reached the page's "cm" operator with stack
  // bytes after its number.
  json farBox = Box("Patient", 30, 120, 60, 20, 0);
  // A position of 1e300 mm must be refused with the box's name, size and position.
  farBox["position"]["x"] = 1e300;
  json wideBox = Box("Patient", 30, 120, 60, 20, 0);
  wideBox["size_pdf"]["w"] = 1e300;
  struct TCase {
    std::string target;
    std::string body;
    int status;
    std::string text; // "" for {}; the beginning of the error text otherwise
  };
  // Empty GUID or content id gives 400. An unknown device gives 404 and an idle one 400. Patient
  // index 3 and an unknown content give 404. A missing "signatures" or "file" part answers {} and
  // stores nothing. Broken multipart, broken JSON, oversized boxes, oversized or unreadable PDFs
  // and encryption all give 500.
  const TCase cases[] = {
      {"/scrivana/signPDF//0/letter", good, 400, "Bad Request"},
      {"/scrivana/signPDF/" + KGuid + "/0/", good, 400, "Bad Request"},
      {"/scrivana/signPDF/{00000000-0000-4000-8000-000000000000}/0/letter", good, 404,
       "Device not found"},
      {"/scrivana/signPDF/" + KIdleGuid + "/0/letter", good, 400, "Device not boud to any session"},
      {d + "/3/letter", good, 404, "Invalid patient index"},
      {d + "/0/unknown", good, 404, "Content not found!"},
      {d + "/0/letter", Multipart({{"other", signatures}}), 200, ""},
      {d + "/0/consent", Multipart({{"signatures", signatures}}), 200, ""},
      {d + "/0/consent", Multipart({{"file", FLetter}}), 200, ""},
      {d + "/0/letter", "--" + KBoundary + "\r\nContent-Disposition: form-data; name=\"sig", 500,
       "Exception "},
      {d + "/0/letter",
       Multipart({{"signatures", signatures.substr(0, signatures.size() - 1) + ",7]"}}), 500,
       "Exception ESignatureDataError: The signature box 1 is not a JSON object"},
      {d + "/0/letter", Multipart({{"signatures", json::array({farBox}).dump()}}), 500,
       "Exception ESignatureDataError: The signature box \\\"Patient\\\" places a stamp of 60 by "
       "20 mm at (1E300, 120) mm, beyond 5080 mm from the page's corner"},
      {d + "/0/letter", Multipart({{"signatures", json::array({wideBox}).dump()}}), 500,
       "Exception ESignatureDataError: The signature box \\\"Patient\\\" places a stamp of 1E300 "
       "by 20 mm at (30, 120) mm, beyond 5080 mm from the page's corner"},
      // A gibibyte of object stream and half of one of metadata, from about 1.5 MB: each once
      // took seconds and gigabytes before it was signed all the same.
      {d + "/0/consent",
       Multipart(
           {{"file", CompressedObjectsPdf(std::uint64_t(1) << 30)}, {"signatures", signatures}}),
       500,
       "Exception EPdfError: the document is too large to read: a stream decodes to more than "
       "16 MiB (decoded bytes per stream)"},
      {d + "/0/consent",
       Multipart({{"file", CompressedObjectsPdf(1000, std::uint64_t(512) << 20)},
                  {"signatures", signatures}}),
       500,
       "Exception EPdfError: the document is too large to read: a stream decodes to more than "
       "16 MiB (decoded bytes per stream)"},
      {d + "/0/consent", Multipart({{"file", "not a PDF"}, {"signatures", signatures}}), 500,
       "Exception EPdfError: "},
      {d + "/0/consent", Multipart({{"file", brokenXref}, {"signatures", signatures}}), 500,
       "Exception EPdfError: "},
      {d + "/0/consent",
       Multipart({{"file", ReadFile(FOutput / "locked.pdf")}, {"signatures", signatures}}), 500,
       "Exception EPdfError: the document is protected by a password"},
  };
  for (const TCase& c : cases) {
    // The trace shows only the first 120 bytes, because some bodies carry whole PDFs.
    SCOPED_TRACE(c.target + " " + c.body.substr(0, 120));
    const THttpAnswer answer = Client().Post(c.target, c.body);
    EXPECT_EQ(answer.Status, c.status);
    // Texts below 500 are known in full; a 500 text may continue past the expected start, so only
    // its prefix is compared.
    if (c.status != 500) {
      EXPECT_EQ(answer.Body, c.text.empty() ? "{}" : ErrorBody(c.status, c.text));
    } else {
      const std::string whole = ErrorBody(c.status, c.text);
      const std::string start = whole.substr(0, whole.size() - 4); // without "\"\r\n}"
      EXPECT_EQ(answer.Body.substr(0, start.size()), start);
    }
  }

  // The credentials are read by each call; each missing piece fails it with its reason.
  struct TBrokenSetup {
    std::string file;
    std::string text;
  };
  const TBrokenSetup setups[] = {
      {"scrivana.pfx", "Exception ESigningError: The signing certificate " +
                           (FApp / "scrivana.pfx").string() + " is missing"},
      {"secrets/certificate.pass", "Exception ESigningError: The certificate password file " +
                                       (FApp / "secrets/certificate.pass").string() +
                                       " is missing"},
      {"keys/signature-data.pub.pem", "Exception ESigningError: The signature data public key " +
                                          (FApp / "keys/signature-data.pub.pem").string() +
                                          " is missing"},
  };
  // Each credential file is removed alone and put back afterwards, so each case lacks exactly one
  // piece.
  for (const TBrokenSetup& s : setups) {
    SCOPED_TRACE(s.file);
    const std::string kept = FApp.Read(s.file);
    stdfs::remove(FApp / s.file);
    const THttpAnswer answer = Client().Post(d + "/0/letter", good);
    EXPECT_EQ(answer.Status, 500);
    EXPECT_EQ(answer.Body, ErrorBody(500, s.text));
    FApp.Write(s.file, kept);
  }
  // A wrong password must be named as the reason, but its text must not appear in the answer.
  FApp.Write("secrets/certificate.pass", "not the password\n");
  const THttpAnswer wrong = Client().Post(d + "/0/letter", good);
  EXPECT_EQ(wrong.Status, 500);
  EXPECT_NE(wrong.Body.find("does not open with its password"), std::string::npos) << wrong.Body;
  EXPECT_EQ(wrong.Body.find("not the password"), std::string::npos) << wrong.Body;

  // After every refusal above, nothing was stored, even for the 200 answers, and the letter was
  // never marked filled.
  EXPECT_EQ(PatientFile("letter_signed.pdf"), std::nullopt);
  EXPECT_EQ(PatientFile("consent.pdf"), std::nullopt);
  EXPECT_EQ(Filled("letter"), "");
  // The rejected password must not reach the log either.
  EXPECT_EQ(FService->Stderr().find("not the password"), std::string::npos);
}

TEST_F(SignPdfTest, StartsWithoutCredentialsSaysSoAndSignsOnceTheyAreThere) {
  // Only the settings are written; no credential file exists at Start.
  ConfigureSigning();
  Start();
  const std::string stderrText = FService->Stderr();
  const std::string line = "ScrivanaLinkService: signPDF cannot sign until these are in place: "
                           "no certificate " +
                           (FApp / "scrivana.pfx").string();
  // The startup log lists what is missing, here the certificate file by its full path.
  EXPECT_NE(stderrText.find(line), std::string::npos) << stderrText;
  PreparedSession();
  const std::string body =
      Multipart({{"signatures", json::array({Box("Patient", 30, 120, 60, 20, 0)}).dump()}});
  // The service still runs and refuses each call with the same reason.
  const THttpAnswer refused = SignPdf("letter", body);
  EXPECT_EQ(refused.Status, 500);
  EXPECT_EQ(refused.Body, ErrorBody(500, "Exception ESigningError: The signing certificate " +
                                             (FApp / "scrivana.pfx").string() + " is missing"));

  // The password may come from the environment instead of a file.
  InstallCredentials(FKeys);
  // Certificate and public key are present, but the password must now come from the environment.
  stdfs::remove(FApp / "secrets/certificate.pass");
  Stop();
  ::setenv("SCRIVANA_CERTIFICATE_PASSWORD", FKeys.Password.c_str(), 1);
  Start();
  ::unsetenv("SCRIVANA_CERTIFICATE_PASSWORD");
  // With the password taken from the environment, nothing is reported missing at startup.
  EXPECT_EQ(FService->Stderr().find("signPDF cannot sign"), std::string::npos)
      << FService->Stderr();
  const THttpAnswer answer = SignPdf("letter", body);
  EXPECT_EQ(answer.Status, 200) << answer.Body;
  EXPECT_EQ(Filled("letter"), "true");
}

} // namespace scrivana::test

namespace scrivana::test {
namespace {

// signPDF with the long-term settings, against the loopback time-stamp server, OCSP responder
// and CRL: the level each setting reaches, and a time-stamp server that does not answer in time.
TEST_F(SignPdfTest, SignsUpToTheLevelTheSettingsAskAndSaysWhyWhenAServerFails) {
  TTempFolder trustFolder;
  // Supplies the signer's PKCS#12 and password, and the loopback time-stamp server whose mode each
  // case sets.
  TTrustServices trust(trustFolder.Path());
  FApp.Write("scrivana.pfx", ReadFile(trust.SignerPkcs12()));
  FApp.Write("secrets/certificate.pass", trust.SignerPassword() + "\n");
  // The signature data key stays the fixture's, since signature data is not under test here.
  FApp.Write("keys/signature-data.pub.pem", ReadFile(FKeys.PublicKeyPem));
  struct TCase {
    std::string name;
    std::string settings;
    TTrustServices::TTsaMode mode;
    std::string level;
    // pdfsig lists one field for the signature, plus a document time-stamp field at B-LTA.
    int signatures;      // fields pdfsig lists
    std::string warning; // in the audit event and on stderr; "" for none
  };
  const std::string tsa = "TimestampURL=" + trust.TsaUrl() + "\r\n";
  // Validation data and an archive time-stamp on top of the time-stamp server raise B-T to B-LTA.
  const std::string all = tsa + "EmbedValidationData=true\r\nArchiveTimestamp=true\r\n";
  const TCase cases[] = {
      {"B-T", tsa, TTrustServices::TTsaMode::Good, "B-T", 1, ""},
      {"B-LTA", all, TTrustServices::TTsaMode::Good, "B-LTA", 2, ""},
      {"slow server", tsa + "OutgoingTimeoutSeconds=1\r\n", TTrustServices::TTsaMode::Slow, "B-B",
       1, "no signature time-stamp: " + trust.TsaUrl() + ": no answer within 1000 ms"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    trust.SetTsaMode(c.mode);
    // A fresh database and, below, a cleared folder keep the audit trail and the stored files of
    // one level out of the next.
    UseNewDatabase();
    Configure(c.settings + "CertificatePasswordFile=secrets/certificate.pass\r\n"
                           "SignatureDataPublicKey=keys/signature-data.pub.pem\r\n");
    // Each level starts from an empty store: only the credentials and exchange files stay.
    for (const auto& entry : stdfs::directory_iterator(FApp.Path()))
      if (entry.path().filename() != "scrivana.pfx" && entry.path().filename() != "secrets" &&
          entry.path().filename() != "keys" && entry.path().filename() != "exchange" &&
          entry.path().filename() != "scrivanalink.cfg")
        stdfs::remove_all(entry.path());
    // Start follows Configure and the cleanup, so each case runs under its own settings.
    Start();
    const std::uint32_t sid = PreparedSession();
    const json signatures = json::array({Box("Patient", 30, 120, 60, 20, "first")});
    const THttpAnswer answer = SignPdf("letter", Multipart({{"signatures", signatures.dump()}}));
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    EXPECT_EQ(answer.Body, "{}");

    const std::string signedPdf = Fetch(sid, "letter");
    FOutput.Write(c.name + ".pdf", signedPdf);
    const stdfs::path file = FOutput / (c.name + ".pdf");
    const std::string check = RunTool("pdfsig", {file.string()});
    EXPECT_NE(check.find("Signature #1:\n  - Signature Field Name: Scrivana Signature"),
              std::string::npos)
        << check;
    EXPECT_NE(check.find("Signature is Valid"), std::string::npos) << check;
    // No field past the expected count.
    EXPECT_EQ(check.find("Signature #" + std::to_string(c.signatures + 1)), std::string::npos);
    if (c.signatures == 2)
      EXPECT_NE(check.find("Signature #2:\n  - Signature Field Name: Scrivana Document Timestamp"),
                std::string::npos)
          << check;
    EXPECT_NO_THROW(RunTool("qpdf", {"--check", file.string()}));
    // The DSS dictionary and the document time-stamp appear only at B-LTA, never at B-T or B-B.
    EXPECT_EQ(signedPdf.find("/DSS") != std::string::npos, c.level == "B-LTA");
    EXPECT_EQ(signedPdf.find("/DocTimeStamp") != std::string::npos, c.level == "B-LTA");

    const THttpAnswer trail =
        Client().Post("/scrivana/SessionManager.GetAuditTrail", json{sid}.dump());
    ASSERT_EQ(trail.Status, 200) << trail.Body;
    json signedEvent;
    const json events = json::parse(trail.Body).at("events");
    // The last "document.signed" event wins; a trail without one fails the assertion below.
    for (const json& event : events)
      if (event.at("event") == "document.signed")
        signedEvent = event;
    ASSERT_TRUE(signedEvent.is_object()) << trail.Body;
    EXPECT_EQ(signedEvent.at("signatureLevel"), c.level);
    if (c.warning.empty()) {
      EXPECT_EQ(signedEvent.at("signatureWarnings"), json::array());
    } else {
      EXPECT_EQ(signedEvent.at("signatureWarnings"), json::array({c.warning}));
      // The same warning appears as one line on stderr with the service's prefix.
      EXPECT_NE(FService->Stderr().find("ScrivanaLinkService: signPDF: " + c.warning + "\n"),
                std::string::npos)
          << FService->Stderr();
    }
    // Stopped at the end of each case, so the next case's Configure and Start begin from a stopped
    // service.
    Stop();
  }
}

} // namespace
} // namespace scrivana::test
