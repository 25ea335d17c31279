#include "platform/pg/pg_connection.h"
#include "service_fixture.h"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;

const std::string KGuid = "{5A1E2B3C-4D5E-4F60-8172-93A4B5C6D7E8}";

constexpr char KConsentDefinition[] = R"(<form template="consent.rtm">
  <tab><field name="consent" type="boolean" title="I consent"/></tab>
</form>)";

std::string ErrorBody(int status, const std::string& text) {
  return "{\r\n\"ErrorCode\":" + std::to_string(status) + ",\r\n\"ErrorText\":\"" + text +
         "\"\r\n}";
}

// PDF-like bytes that a text layer would damage: NUL, bare CR, CR LF, a line of dashes.
std::string PdfBytes(const std::string& tag) {
  std::string bytes =
      "%PDF-1.7\r\n%\xE2\xE3\xCF\xD3\r\n1 0 obj\n<< /Tag (" + tag + ") >>\nendobj\r";
  bytes += std::string(1, '\0') + "\r\n------------------------\r\n" + std::string(64, '\xFF');
  return bytes + "\r\n%%EOF\r\n";
}

class FileEndpointsTest : public TServiceTest {
protected:
  json Result(const std::string& path, const json& args) {
    const THttpAnswer answer = Client().Post("/scrivana/" + path, args.dump());
    EXPECT_EQ(answer.Status, 200) << path << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }

  // A session with two patients and a tablet bound to it; answers the SID.
  std::uint32_t SessionWithBoundTablet() {
    const json site = {{"Provider", "Dr Grey"}, {"PracticeName", "Smile Dental"}};
    const json patients = json::array({{{"ClassName", "TExactPatientDetailsUK"},
                                        {"firstName", "Ann"},
                                        {"lastName", "Lee"},
                                        {"Id", "P-1"}},
                                       {{"ClassName", "TExactPatientDetailsUK"},
                                        {"firstName", "Bob"},
                                        {"lastName", "Ray"},
                                        {"Id", "P-2"}}});
    const json sid = Result("SessionManager.create", {site, patients});
    const THttpAnswer device = Client().Post(
        "/scrivana/device", json{{"GUID", KGuid}, {"name", "Tablet"}, {"pairingPass", 1}}.dump());
    EXPECT_EQ(device.Status, 201) << device.Body;
    const std::uint32_t number = sid.is_array() ? sid[0].get<std::uint32_t>() : 0;
    EXPECT_EQ(Result("SessionManager.BindDevice", {number, KGuid}), json::array({true}));
    return number;
  }

  static json ConsentForm() {
    return {{"ClassName", "TCPContentForm"},
            {"id", "consent"},
            {"displayName", "Consent"},
            {"mediaType", "application/xml"},
            {"isBuiltIn", false}};
  }

  // A consent form attached to patient 0 and filled in on the tablet, so that it has its item.
  void FilledConsentForm(std::uint32_t sid) {
    ASSERT_EQ(
        Client().Send("PUT", "/scrivana/definitionFile/FORM/consent", KConsentDefinition).Status,
        201);
    Result("ContentManager.AddForm", {sid, 0, ConsentForm(), json::object()});
    EXPECT_EQ(Result("SessionManager.PutData", {KGuid, 0, "consent", {{"consent", "true"}}}),
              json::array({json::array()}));
  }

  // Posts the file as a tablet does, through curl -F; answers status and body.
  std::pair<int, std::string> CurlPostFile(const std::string& target, const stdfs::path& file) {
    const TRunResult run =
        RunProgram("/usr/bin/curl", {"-s", "-g", "-w", "\n%{http_code}", "-F",
                                     "file=@" + file.string() + ";type=application/pdf",
                                     "http://127.0.0.1:" + std::to_string(FPort) + target});
    EXPECT_EQ(run.Exit.Code, 0) << run.Stderr;
    const auto cut = run.Stdout.rfind('\n');
    if (cut == std::string::npos) {
      return {0, run.Stdout};
    }
    return {std::stoi(run.Stdout.substr(cut + 1)), run.Stdout.substr(0, cut)};
  }

  // A file of the patient's in the session's files; nothing when there is none.
  std::optional<std::string> PatientFile(int idx, const std::string& name) {
    return StoredFile(TFileArea::Session, OnlyOwner(TFileArea::Session),
                      std::to_string(idx) + "/" + name);
  }
};

TEST_F(FileEndpointsTest, AnUploadedDocumentAndADeviceSignedFormComeBackByteForByte) {
  Start();
  const std::uint32_t sid = SessionWithBoundTablet();
  const std::string sidText = std::to_string(sid);

  // The client uploads a document to sign and attaches it.
  const std::string letter = PdfBytes("letter");
  const THttpAnswer upload =
      Client().Send("PUT", "/scrivana/contentFile/" + sidText + "/0/letter", letter);
  EXPECT_EQ(upload.Status, 201);
  EXPECT_EQ(upload.Body, "{}");
  EXPECT_EQ(Result("ContentManager.AddPDFToSign", {sid,
                                                   0,
                                                   {{"ClassName", "TCPContentPDFToSign"},
                                                    {"id", "letter"},
                                                    {"displayName", "Letter"},
                                                    {"mediaType", "application/pdf"},
                                                    {"SignatureBoxes", json::array()}}}),
            json::array());
  EXPECT_EQ(PatientFile(0, "letter"), letter);

  // The tablet posts the form's PDF it signed itself.
  FilledConsentForm(sid);
  const std::string signedPdf = PdfBytes("signed consent");
  WriteFile(FOutput / "signed.pdf", signedPdf);
  const auto [status, body] =
      CurlPostFile("/scrivana/signedPDF/" + KGuid + "/0/consent", FOutput / "signed.pdf");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "{}");

  const THttpAnswer fetched =
      Client().Post("/scrivana/SessionManager.GetSignedPDF", json{sid, 0, "consent"}.dump());
  EXPECT_EQ(fetched.Status, 200);
  EXPECT_EQ(fetched.Header("Content-Type"), "Application/PDF");
  EXPECT_EQ(fetched.Header("Content-Disposition"), "attachment; filename=\"consent.pdf\"");
  EXPECT_EQ(fetched.Body, signedPdf);
}

// Fixed: an upload named like a file the service writes in the patient folder replaced it; an
// uploaded "contents.xml" made every later AddForm of the patient fail and the tablet read
// garbage.
TEST_F(FileEndpointsTest, ContentFileRefusesTheNamesOfTheServicesOwnFiles) {
  Start();
  const std::uint32_t sid = SessionWithBoundTablet();
  FilledConsentForm(sid);
  const std::string s = "/scrivana/contentFile/" + std::to_string(sid) + "/0/";
  ASSERT_EQ(Client().Post(s + "lease", PdfBytes("lease")).Status, 201);
  const json lease = {{"ClassName", "TCPContentPDFToSign"},
                      {"id", "lease"},
                      {"displayName", "Lease"},
                      {"SignatureBoxes", json::array()}};
  Result("ContentManager.AddPDFToSign", {sid, 0, lease});
  const auto folders = [this] {
    return std::pair(StoredFiles(TFileArea::Session), StoredFiles(TFileArea::Device));
  };
  const auto before = folders();

  for (const std::string name :
       {"contents.xml", "CONTENTS.XML", "lease_signed.pdf", "Other_Signed.PDF", "consent.pdf",
        "Consent.PDF", ".contents.xml.tmp-a1b2c3", "contents.xml\\inner.pdf"}) {
    SCOPED_TRACE(name);
    const THttpAnswer answer = Client().Post(s + name, "<not a publication/>");
    EXPECT_EQ(answer.Status, 400);
    EXPECT_EQ(json::parse(answer.Body).value("ErrorText", ""),
              "\"" + name + "\" is the name of a file the service writes in the patient folder");
  }
  EXPECT_EQ(folders(), before);
  EXPECT_EQ(Result("ContentManager.AddForm", {sid, 0, ConsentForm(), json::object()}),
            json::array())
      << "the publication file still reads";

  // The accepted twins: the document to sign under its own id, and names of no file of the
  // service.
  for (const std::string name : {"lease", "contents.xml.bak", "consent-notes.pdf"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Client().Post(s + name, PdfBytes(name)).Status, 201);
    EXPECT_EQ(PatientFile(0, name), PdfBytes(name));
  }
}

// The service's stopped journal holds the line of an unexpected failure of a POST to target,
// whose answer said text.
void ExpectJournalLine(const std::string& journal, const std::string& target,
                       const std::string& text) {
  const std::string prefix = "Exception Exception: ";
  EXPECT_NE(journal.find("ScrivanaLinkService: unexpected failure in POST " + target + ": " +
                         text.substr(prefix.size()) + "\n"),
            std::string::npos)
      << journal;
}

// Fixed: a failure of no error kind of the service's (here the file system's) was answered 500
// and written nowhere; the journal now has one line with the method, the URL and the reason.
TEST_F(FileEndpointsTest, AnUnexpectedFailureIsWrittenToTheJournal) {
  SKIP_WHERE_FILES_ARE_IN_THE_DATABASE();
  Start();
  const std::uint32_t sid = SessionWithBoundTablet();
  const std::string target = "/scrivana/contentFile/" + std::to_string(sid) + "/0/a\\b.pdf";
  ASSERT_EQ(Client().Post("/scrivana/contentFile/" + std::to_string(sid) + "/0/a", "x").Status,
            201);
  // "a" is a file, so no folder "a" can be made for "a\b.pdf".
  const THttpAnswer answer = Client().Post(target, "x");
  EXPECT_EQ(answer.Status, 500);
  const std::string text = json::parse(answer.Body).value("ErrorText", "");
  ASSERT_TRUE(text.starts_with("Exception Exception: ")) << text;
  // A failure of the service's own kinds is the caller's business, not the journal's.
  EXPECT_EQ(Client().Post("/scrivana/SessionManager.GetData", "[0]").Status, 500);
  Stop();
  const std::string journal = ReadFile(FOutput / "child.stderr");
  ExpectJournalLine(journal, target, text);
  EXPECT_EQ(journal.find("InvalidSessionException"), std::string::npos) << journal;
}

// The same in the database: a statement the server refuses (here a trigger of the test's) is no
// error kind of the service's either.
TEST_F(FileEndpointsTest, AnUnexpectedDatabaseFailureIsWrittenToTheJournal) {
  if (!OnPostgreSQL())
    GTEST_SKIP() << "files live in folders; the test above covers them";
  Start();
  const std::uint32_t sid = SessionWithBoundTablet();
  pg::TPgConnection database(pg::TPgConnectInfo{FDatabaseURL, {}});
  database.Exec("CREATE FUNCTION scrivana_test_refuse() RETURNS trigger AS $$ BEGIN IF NEW.name "
                "LIKE '%refused%' THEN RAISE EXCEPTION 'the test refuses %', NEW.name; END IF; "
                "RETURN NEW; END $$ LANGUAGE plpgsql");
  database.Exec("CREATE TRIGGER scrivana_test_refuse BEFORE INSERT OR UPDATE ON scrivana_files "
                "FOR EACH ROW EXECUTE FUNCTION scrivana_test_refuse()");
  const std::string target = "/scrivana/contentFile/" + std::to_string(sid) + "/0/refused.pdf";
  const THttpAnswer answer = Client().Post(target, "x");
  EXPECT_EQ(answer.Status, 500);
  const std::string text = json::parse(answer.Body).value("ErrorText", "");
  ASSERT_TRUE(text.starts_with("Exception Exception: ")) << text;
  EXPECT_NE(text.find("the test refuses 0/refused.pdf"), std::string::npos) << text;
  // The next write goes through.
  EXPECT_EQ(
      Client().Post("/scrivana/contentFile/" + std::to_string(sid) + "/0/kept.pdf", "y").Status,
      201);
  EXPECT_EQ(PatientFile(0, "kept.pdf"), "y");
  EXPECT_EQ(PatientFile(0, "refused.pdf"), std::nullopt);
  Stop();
  const std::string journal = ReadFile(FOutput / "child.stderr");
  ExpectJournalLine(journal, target, text);
}

TEST_F(FileEndpointsTest, EveryRefusalIsAnsweredAndWritesNothing) {
  Start();
  const std::uint32_t sid = SessionWithBoundTablet();
  FilledConsentForm(sid);
  const std::string s = "/scrivana/contentFile/" + std::to_string(sid);
  const std::string d = "/scrivana/signedPDF/" + KGuid;
  const std::string rooted = "scrivana-escaped-" + std::to_string(FPort) + ".pdf";
  const std::string multipart = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n%PDF"
                                "\r\n--b--\r\n";
  struct TCase {
    std::string target;
    std::string body;
    int status;
    std::string text;
  };
  const TCase cases[] = {
      {"/scrivana/contentFile/0/0/a.pdf", "x", 400, "Bad Request"},
      {s + "/0/", "x", 400, "Bad Request"},
      {"/scrivana/contentFile/" + std::to_string(sid + 1) + "/0/a.pdf", "x", 404,
       "Session not found"},
      {s + "/7/a.pdf", "x", 404, "Invalid patient index"},
      {s + "/0/..", "x", 400, "Bad Request"},
      {s + "/0/x%5C..%5C..%5Cy", "x", 201, ""}, // not decoded: a plain name, inside the folder
      {s + "/0/sub\\ok.pdf", "x", 201, ""},
      {s + "/0/..\\..\\..\\escaped.pdf", "x", 400, "Bad Request"},
      {s + "/0/\\tmp\\" + rooted, "x", 400, "Bad Request"},
      {"/scrivana/signedPDF//0/consent", multipart, 400, "Bad Request"},
      {"/scrivana/signedPDF/{00000000-0000-4000-8000-000000000000}/0/consent", multipart, 404,
       "Device not found"},
      {d + "/9/consent", multipart, 404, "Invalid patient index"},
      {d + "/1/consent", multipart, 404, "Form not found!"},
      {d + "/0/consent", "%PDF without multipart", 400,
       "The request body holds no multipart part with a PDF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target);
    const THttpAnswer answer = Client().Post(c.target, c.body);
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(answer.Body, c.text.empty() ? "{}" : ErrorBody(c.status, c.text));
  }
  EXPECT_EQ(PatientFile(0, "sub/ok.pdf"), "x");
  EXPECT_EQ(PatientFile(0, "x%5C..%5C..%5Cy"), "x");
  EXPECT_EQ(PatientFile(0, "consent.pdf"), std::nullopt);
  EXPECT_FALSE(stdfs::exists(FApp / "escaped.pdf"));
  EXPECT_FALSE(stdfs::exists("/tmp/" + rooted));
  // Every file the session holds is one of the accepted uploads or one the service wrote.
  for (const auto& [name, bytes] : StoredFiles(TFileArea::Session)) {
    EXPECT_EQ(name.find("escaped"), std::string::npos) << name;
    EXPECT_EQ(name.find(rooted), std::string::npos) << name;
  }
  EXPECT_EQ(
      Client().Post("/scrivana/SessionManager.GetSignedPDF", json{sid, 0, "consent"}.dump()).Status,
      500);
}

} // namespace
} // namespace scrivana::test
