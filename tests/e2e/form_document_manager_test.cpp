/*
 * End-to-end tests of the service's FormManager, DocumentManager and FP17 endpoints, run over HTTP
 * against a started service. SetUp copies the demo consent definition and its report template into
 * the app's exchange folder, adds a definition that has no template, and only then calls Start().
 * BoundSession then builds one patient with three forms and a bound tablet. Each test posts JSON
 * arguments and compares status, headers and exact bodies. Printed PDFs are checked with qpdf and
 * with the word positions that pdftotext reports, and the session's stored files are read back
 * through the fixture.
 */
#include "service_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The tablet's GUID: BoundSession registers it through /scrivana/device, and the tests pass it as
// the first argument of the device-side calls. Calls made with any other GUID stand for a device
// the service does not know.
const std::string KGuid = "{0C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E}";
// SCRIVANA_SOURCE_DIR is defined by the build. The consent definition and its .rtm template are
// read from this folder in SetUp.
const stdfs::path KDemoExchange = stdfs::path(SCRIVANA_SOURCE_DIR) / "demo" / "exchange";
// pdftotext reports coordinates in PDF points, at 72 per inch. With 25.4 mm per inch, one point is
// about 0.3528 mm, so an xMin of 72 becomes 25.4 mm.
constexpr double KMmPerPoint = 25.4 / 72.0;

// Rebuilds the service's error body byte for byte, with CR LF after the opening brace and after
// each field. For example, ErrorBody(404, "x") gives
// {\r\n"ErrorCode":404,\r\n"ErrorText":"x"\r\n}. The text is pasted raw, so quotes and backslashes
// must already be JSON-escaped, as in the InvalidContentId case.
std::string ErrorBody(int status, const std::string& text) {
  return "{\r\n\"ErrorCode\":" + std::to_string(status) + ",\r\n\"ErrorText\":\"" + text +
         "\"\r\n}";
}

// Only the top-left corner of a word is kept, because the tests only check where a word starts.
struct TWord {
  std::string Text;
  double X = 0; // mm from the page's left edge
  double Y = 0; // mm from the page's top edge
};

// The words of page 1 as pdftotext -bbox places them.
std::vector<TWord> PdfWords(const stdfs::path& pdf) {
  // "-f 1 -l 1" limits the output to page 1, and "-" sends the bbox XHTML to stdout.
  const TRunResult run =
      RunProgram("/usr/bin/pdftotext", {"-bbox", "-f", "1", "-l", "1", pdf.string(), "-"});
  EXPECT_EQ(run.Exit.Code, 0) << run.Stderr;
  std::vector<TWord> words;
  // The regex expects the attributes in the order xMin, yMin, xMax, yMax; a word element written
  // any other way is skipped without error. Groups 1 and 2 hold the corner and group 3 holds the
  // text, which is not entity-decoded.
  const std::regex word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(run.Stdout.begin(), run.Stdout.end(), word);
       it != std::sregex_iterator(); ++it)
    words.push_back(
        {(*it)[3], std::stod((*it)[1]) * KMmPerPoint, std::stod((*it)[2]) * KMmPerPoint});
  return words;
}

class FormDocumentManagerTest : public TServiceTest {
protected:
  // Every test therefore begins with a running service. NoTemplate gets a definition but no .rtm,
  // which is the case that GetPDF answers with an empty body.
  void SetUp() override {
    // The demo's consent form with its report template: the same files `make run` serves.
    FApp.Write("exchange/FormDefs/TreatmentConsent.xml",
               ReadFile(KDemoExchange / "FormDefs" / "TreatmentConsent.xml"));
    FApp.Write("exchange/FormTpls/TreatmentConsent.rtm",
               ReadFile(KDemoExchange / "FormTpls" / "TreatmentConsent.rtm"));
    FApp.Write("exchange/FormDefs/NoTemplate.xml",
               R"(<form><tab><field name="Notes" type="text" max="20"/></tab></form>)");
    Start();
  }

  // Returns the "result" member of a 200 answer. Any other status records a test failure and
  // yields null json, so the test goes on to report its later checks.
  json Result(const std::string& path, const json& args) {
    const THttpAnswer answer = Client().Post("/scrivana/" + path, args.dump());
    EXPECT_EQ(answer.Status, 200) << path << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }

  // Gives back the raw answer, for cases where errors, headers or binary bodies are checked.
  THttpAnswer Call(const std::string& path, const json& args) {
    return Client().Post("/scrivana/" + path, args.dump());
  }

  // Attaches the form to patient 0 with an empty data object, using the id as its display name
  // too. FP17 is the only form added with builtIn set to true.
  void AddForm(std::uint32_t sid, const std::string& id, bool builtIn) {
    Result(
        "ContentManager.AddForm",
        {sid,
         0,
         {{"ClassName", "TCPContentForm"}, {"id", id}, {"displayName", id}, {"isBuiltIn", builtIn}},
         json::object()});
  }

  // A session of one patient with the consent form, an FP17 form and a form without template,
  // bound to a paired tablet.
  std::uint32_t BoundSession() {
    const json site = {{"Provider", "Dr Grey"},
                       {"PracticeName", "Smile Dental"},
                       {"PracticeAddress", {"4 High Street", "Northam"}}};
    const json patients = json::array({{{"ClassName", "TExactPatientDetailsUK"},
                                        {"firstName", "Ann"},
                                        {"lastName", "Lee"},
                                        {"Id", "P-1"}}});
    // SessionManager.create answers [sid].
    const std::uint32_t sid = Result("SessionManager.create", {site, patients})[0];
    EXPECT_EQ(Client()
                  .Post("/scrivana/device",
                        json{{"GUID", KGuid}, {"name", "Tablet"}, {"pairingPass", 1}}.dump())
                  .Status,
              201);
    // All three forms are attached before the tablet is bound. The later tests address them by
    // these ids.
    AddForm(sid, "TreatmentConsent", false);
    AddForm(sid, "FP17", true);
    AddForm(sid, "NoTemplate", false);
    EXPECT_EQ(Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
    return sid;
  }

  // The name of a file of the patient's among the session's files.
  static std::string PatientFile(const std::string& name) { return "0/" + name; }
};

TEST_F(FormDocumentManagerTest, ATemplateFormPrintsThePostedValuesAtTheTemplatesPlaces) {
  BoundSession();
  // Every value is posted as a string, including the cost and the boolean. "1234.5" is expected to
  // print as "1,234.50" through the template's number format.
  const json posted = {{"ProposedTreatment", "Extraction of the upper right wisdom tooth"},
                       {"TeethInvolved", "18"},
                       {"EstimatedCost", "1234.5"},
                       {"AgreeToTreatment", "true"}};
  // A successful PutData answers [[]].
  ASSERT_EQ(Result("SessionManager.PutData", {KGuid, 0, "TreatmentConsent", posted}),
            json::array({json::array()}));

  const THttpAnswer pdf = Call("FormManager.GetPDF", {KGuid, 0, "TreatmentConsent"});
  ASSERT_EQ(pdf.Status, 200) << pdf.Body;
  EXPECT_EQ(pdf.Header("Content-Type"), "Application/PDF");
  EXPECT_EQ(pdf.Header("Content-Disposition"), "attachment; filename=\"formFP17.pdf\"");
  WriteFile(FOutput / "consent.pdf", pdf.Body);
  // qpdf --check exits with code 0 only when it finds the file structurally sound.
  const TRunResult check =
      RunProgram("/usr/bin/qpdf", {"--check", (FOutput / "consent.pdf").string()});
  EXPECT_EQ(check.Exit.Code, 0) << check.Stdout;

  // Each value lies inside its element's box: page margin 6.35 mm, header band 29 mm, then the
  // element's place in the detail band (see the template).
  const double detailTop = 6.35 + 29;
  // X and Y give the box's offset in mm. They are written as sums of the template's nested
  // offsets; for the patient's details, the offsets are measured from the detail band's top.
  struct TPlace {
    std::string Word;
    double X, Y, W, H;
  };
  // Worked example for "18": its box starts at 6.35+36 = 42.35 mm across and 35.35+74 = 109.35 mm
  // down. The word passes when its xMin lies in [41.85, 102.35] and its yMin lies in [108.85,
  // 114.35].
  const TPlace places[] = {
      {"Extraction", 6, 32 + 17, 185.3, 20},  // the treatment memo
      {"18", 4 + 32, 32 + 42, 60, 5},         // teeth involved
      {"1,234.50", 104 + 30, 32 + 51, 30, 5}, // the cost, in the number format
      {"Ann", 4 + 22, 1 + 10, 80, 5},         // the patient's details
  };
  const std::vector<TWord> words = PdfWords(FOutput / "consent.pdf");
  for (const TPlace& place : places) {
    SCOPED_TRACE(place.Word);
    // Matching is exact and takes the first hit. For the memo, only its first word "Extraction" is
    // located.
    auto word = std::find_if(words.begin(), words.end(),
                             [&](const TWord& w) { return w.Text == place.Word; });
    ASSERT_NE(word, words.end());
    // A 0.5 mm allowance before the box's near edges absorbs rounding; the far edges are the box's
    // own width and height.
    EXPECT_GE(word->X, 6.35 + place.X - 0.5);
    EXPECT_LE(word->X, 6.35 + place.X + place.W);
    EXPECT_GE(word->Y, detailTop + place.Y - 0.5);
    EXPECT_LE(word->Y, detailTop + place.Y + place.H);
  }
}

TEST_F(FormDocumentManagerTest, FormManagerAnswersEachFailureAsDocumented) {
  const std::uint32_t sid = BoundSession();
  ASSERT_EQ(Result("SessionManager.PutData", {KGuid, 0, "NoTemplate", {{"Notes", "x"}}}),
            json::array({json::array()}));
  // An unknown device, used to show that each method answers an empty result rather than an error.
  const std::string other = "{00000000-0000-4000-8000-000000000000}";
  struct TCase {
    std::string Method;
    json Args;
    int Status;
    std::string Body; // compared when not "*"
  };
  // In this test, data is posted only for NoTemplate, so GetPDF and GetSignedPDF for
  // TreatmentConsent fail with 500. Save refuses both an empty item list and an item whose
  // ClassName is not the FP17 data class.
  const TCase cases[] = {
      {"GetPDF", {other, 0, "TreatmentConsent"}, 200, "{\"result\":[]}"},
      {"GetSignedPDF", {other, 0, "TreatmentConsent"}, 200, "{\"result\":[]}"},
      {"GetPDF",
       {KGuid, 3, "TreatmentConsent"},
       500,
       ErrorBody(500, "Exception InvalidPatientIndexException: Invalid patient index")},
      {"GetPDF",
       {KGuid, 0, "TreatmentConsent"},
       500,
       ErrorBody(500, "Exception Exception: Invalid form id")},
      {"GetPDF", {KGuid, 0, "NoTemplate"}, 200, ""},
      {"GetSignedPDF",
       {KGuid, 0, "TreatmentConsent"},
       500,
       ErrorBody(500, "Exception InvalidSignedFormIdOrNotValid: Signed PDF is not yet ready or "
                      "invalid Form id.")},
      {"Save", {other, 0, "FP17", json::array()}, 200, "{\"result\":[]}"},
      {"Save",
       {KGuid, 0, "FP17", json::array()},
       500,
       ErrorBody(500, "Exception Exception: Invalid form data.")},
      {"Save",
       {KGuid, 0, "FP17", {{{"ClassName", "TRawValuePairs"}}}},
       500,
       ErrorBody(500, "Exception Exception: Invalid form data.")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Method + " " + c.Args.dump());
    const THttpAnswer answer = Call("FormManager." + c.Method, c.Args);
    EXPECT_EQ(answer.Status, c.Status);
    // An empty expected Body marks the no-template GetPDF. There, the body must be empty while the
    // content type stays the PDF one.
    if (c.Method == "GetPDF" && c.Status == 200 && c.Body.empty()) {
      // No template: the PDF header with nothing in it.
      EXPECT_EQ(answer.Header("Content-Type"), "Application/PDF");
      EXPECT_EQ(answer.Body, "");
    } else {
      EXPECT_EQ(answer.Body, c.Body);
    }
  }
  // None of the refused saves made a form item.
  const json data = Result("SessionManager.GetData", {sid});
  EXPECT_EQ(data.dump().find("\"FP17\""), std::string::npos) << data.dump();
}

// A template whose rich text nested <b> 100,000 deep once killed the service on the next GetPDF.
TEST_F(FormDocumentManagerTest, ATemplateNestedTooDeepIsAnErrorAndTheServiceGoesOn) {
  BoundSession();
  ASSERT_EQ(Result("SessionManager.PutData",
                   {KGuid, 0, "TreatmentConsent", {{"ProposedTreatment", "Filling"}}}),
            json::array({json::array()}));
  // Nesting 100,000 <b> tags inside CDATA goes far past the 64-level limit that the expected error
  // names. The PUT replaces the demo template for TreatmentConsent.
  std::string html;
  for (int i = 0; i < 100000; ++i)
    html += "<b>";
  html += "deep";
  for (int i = 0; i < 100000; ++i)
    html += "</b>";
  const std::string rtm =
      "<reportTemplate xmlns=\"urn:scrivana:report-template\" formatVersion=\"1\" units=\"mm\">"
      "<band type=\"detail\" height=\"100\"><richText x=\"0\" y=\"0\" w=\"100\" h=\"20\">"
      "<![CDATA[" +
      html + "]]></richText></band></reportTemplate>";
  ASSERT_EQ(
      Client().Send("PUT", "/scrivana/definitionFile/REPORTTEMPLATE/TreatmentConsent", rtm).Status,
      201);

  const THttpAnswer refused = Call("FormManager.GetPDF", {KGuid, 0, "TreatmentConsent"});
  EXPECT_EQ(refused.Status, 500);
  EXPECT_NE(refused.Body.find("Exception EReportTemplateError: "), std::string::npos)
      << refused.Body.substr(0, 300);
  EXPECT_NE(refused.Body.find("<richText>: the rich text nests its tags deeper than 64 levels"),
            std::string::npos)
      << refused.Body.substr(0, 300);
  // A 200 from an unrelated endpoint shows that the process is still serving after the refused
  // GetPDF.
  EXPECT_EQ(Client().Get("/scrivana/VersionManager.protocolVersion").Status, 200);
}

TEST_F(FormDocumentManagerTest, SavedFp17DataIsKeptAndRepublishedAsFilled) {
  const std::uint32_t sid = BoundSession();
  // With no arguments, GetFp17Spec answers [[item]]: one item, pre-filled with patient_dob, which
  // the test pins.
  const json shape = Result("FormManager.GetFp17Spec", json::array());
  ASSERT_EQ(shape.size(), 1u);
  ASSERT_EQ(shape[0].size(), 1u);
  json item = shape[0][0];
  EXPECT_EQ(item.at("ClassName"), "TCPEFixedFormData_FP17");
  EXPECT_EQ(item.at("patient_dob"), "2000-05-04");
  item["college_university"] = "Riverside Sixth Form";
  // Saving under "fp17" succeeds, and its data then appears with the "FP17" item that BoundSession
  // attached.
  EXPECT_EQ(Result("FormManager.Save", {KGuid, 0, "fp17", json::array({item})}), json::array());

  const std::string data = Result("SessionManager.GetData", {sid}).dump();
  EXPECT_NE(data.find("\"FP17\""), std::string::npos) << data;
  EXPECT_NE(data.find("Riverside Sixth Form"), std::string::npos) << data;
  // contents.xml sits in patient 0's folder of the only session. value_or("") turns a missing file
  // into a failed find rather than an exception.
  const std::string contents =
      StoredFile(TFileArea::Session, OnlyOwner(TFileArea::Session), PatientFile("contents.xml"))
          .value_or("");
  EXPECT_NE(contents.find("Riverside Sixth Form"), std::string::npos) << contents;
}

TEST_F(FormDocumentManagerTest, PagesOfADocumentToSignComeAsPngImages) {
  BoundSession();
  ASSERT_EQ(
      Result("SessionManager.PutData", {KGuid, 0, "TreatmentConsent", {{"TeethInvolved", "18"}}}),
      json::array({json::array()}));
  // The printed consent PDF is reused as page material. qpdf --empty --pages one one -- two joins
  // the one-page file with itself into a two-page document.
  const THttpAnswer pdf = Call("FormManager.GetPDF", {KGuid, 0, "TreatmentConsent"});
  ASSERT_EQ(pdf.Status, 200);
  // A two-page document to sign, uploaded and attached as a client does.
  WriteFile(FOutput / "one.pdf", pdf.Body);
  ASSERT_EQ(RunProgram("/usr/bin/qpdf",
                       {"--empty", "--pages", (FOutput / "one.pdf").string(),
                        (FOutput / "one.pdf").string(), "--", (FOutput / "two.pdf").string()})
                .Exit.Code,
            0);
  // GetSession looks up the session bound to the tablet and answers [sid].
  const std::uint32_t sid = Result("SessionManager.GetSession", {KGuid})[0];
  ASSERT_EQ(Client()
                .Send("PUT", "/scrivana/contentFile/" + std::to_string(sid) + "/0/letter",
                      ReadFile(FOutput / "two.pdf"))
                .Status,
            201);
  Result("ContentManager.AddPDFToSign", {sid,
                                         0,
                                         {{"ClassName", "TCPContentPDFToSign"},
                                          {"id", "letter"},
                                          {"displayName", "Letter"},
                                          {"SignatureBoxes", json::array()}}});

  // Page numbers are zero-based: page 1 is the second page, and the file name counts from 1 as
  // letter_page2.png. The id "LETTER" finds the document attached as "letter".
  const THttpAnswer second = Call("DocumentManager.GetPage", {KGuid, 0, "LETTER", 1});
  ASSERT_EQ(second.Status, 200) << second.Body;
  EXPECT_EQ(second.Header("Content-Type"), "Application/PNG");
  EXPECT_EQ(second.Header("Content-Disposition"), "attachment; filename=\"letter_page2.png\"");
  // These are the 8 bytes of the standard PNG signature.
  EXPECT_EQ(second.Body.substr(0, 8), "\x89PNG\r\n\x1a\n");

  struct TCase {
    json Args;
    int Status;
    std::string Body;
  };
  // Out-of-range pages answer 500 with a plain-text body; in a two-page document, 2 and -1 are
  // both out of range. An unknown id answers 404 with an empty body, and an unknown device answers
  // an empty result.
  const TCase cases[] = {
      {{KGuid, 0, "letter", 2}, 500, "Unable to generate page."},
      {{KGuid, 0, "letter", -1}, 500, "Unable to generate page."},
      {{KGuid, 0, "unknown", 0}, 404, ""},
      {{"{00000000-0000-4000-8000-000000000000}", 0, "letter", 0}, 200, "{\"result\":[]}"},
      {{KGuid, 5, "letter", 0},
       500,
       ErrorBody(500, "Exception InvalidPatientIndexException: Invalid patient index")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.dump());
    const THttpAnswer answer = Call("DocumentManager.GetPage", c.Args);
    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_EQ(answer.Body, c.Body);
  }
  // Once its file is removed, the document is still attached but GetPage answers 404, the same as
  // for an unknown id.
  ASSERT_TRUE(
      RemoveStoredFile(TFileArea::Session, OnlyOwner(TFileArea::Session), PatientFile("letter")));
  EXPECT_EQ(Call("DocumentManager.GetPage", {KGuid, 0, "letter", 0}).Status, 404);
}

// A stored id reaches Content-Disposition as a quoted file name: its quotes escaped, its letters
// beyond ASCII in filename*, and its CR LF unable to end the field and start a header of its own.
// The content manager refuses such ids; a session record written over record REST holds them.
TEST_F(FormDocumentManagerTest, StoredIdsMakeWellFormedContentDispositions) {
  const std::uint32_t sid = BoundSession();
  const std::string id = "Zo\xC3\xAB \"Lee\"\r\nX-Injected: 1";
  const auto document = [](const std::string& documentId) {
    return json{{"ClassName", "TCPContentPDFToSign"},
                {"id", documentId},
                {"displayName", "Letter"},
                {"SignatureBoxes", json::array()}};
  };
  // The expected pattern carries doubled backslashes twice over: once for the JSON body and once
  // for the C++ literal.
  EXPECT_EQ(Call("ContentManager.AddPDFToSign", {sid, 0, document(id)}).Body,
            ErrorBody(500, "Exception InvalidContentId: Provided content id is not valid. Valid "
                           "pattern is ^(\\\\w|\\\\d|-|_)*$"));
  ASSERT_EQ(
      Result("SessionManager.PutData", {KGuid, 0, "TreatmentConsent", {{"TeethInvolved", "18"}}}),
      json::array({json::array()}));
  const THttpAnswer printed = Call("FormManager.GetPDF", {KGuid, 0, "TreatmentConsent"});
  ASSERT_EQ(printed.Status, 200) << printed.Body;
  const std::string& pdf = printed.Body;
  // The PDF is uploaded under the valid id "letter" and attached, so that the session record has a
  // real entry to rename.
  ASSERT_EQ(Client()
                .Send("PUT", "/scrivana/contentFile/" + std::to_string(sid) + "/0/letter", pdf)
                .Status,
            201);
  Result("ContentManager.AddPDFToSign", {sid, 0, document("letter")});

  // The record as a client could write it: the document's entry renamed to the id.
  json record = json::parse(Client().Get("/scrivana/contentsession").Body).at(0);
  // Each Contents entry is a string of the form "doctosign:<id>=<descriptor JSON>". The loop
  // rewrites both the key and the descriptor's id.
  json& contents = record.at("Patients").at(0).at("Contents");
  bool renamed = false;
  for (json& entry : contents) {
    const std::string text = entry;
    if (text.starts_with("doctosign:letter=")) {
      json descriptor = json::parse(text.substr(text.find('=') + 1));
      descriptor["id"] = id;
      entry = "doctosign:" + id + "=" + descriptor.dump();
      renamed = true;
    }
  }
  ASSERT_TRUE(renamed) << record.dump();
  const THttpAnswer put =
      Client().Send("PUT", "/scrivana/contentsession/" + std::to_string(record.at("ID").get<int>()),
                    record.dump());
  ASSERT_EQ(put.Status, 200) << put.Body;
  // The files are written straight into the store under the new names: the page source, and the
  // signed copy that both GetSignedPDF calls serve.
  const std::int64_t session = OnlyOwner(TFileArea::Session);
  WriteStoredFile(TFileArea::Session, session, PatientFile(id), pdf);
  WriteStoredFile(TFileArea::Session, session, PatientFile(id + "_signed.pdf"), pdf);

  // The expected filename value: the letter beyond ASCII becomes one "_", quotes are
  // backslash-escaped, and CR and LF each become "_". filename* percent-encodes the UTF-8 bytes,
  // the space, the quotes and the colon.
  const std::string fallback = "Zo_ \\\"Lee\\\"__X-Injected: 1";
  const std::string encoded = "Zo%C3%AB%20%22Lee%22__X-Injected%3A%201";
  struct TCase {
    std::string method;
    json args;
    std::string suffix;
  };
  const TCase cases[] = {
      {"DocumentManager.GetPage", {KGuid, 0, id, 0}, "_page1.png"},
      {"SessionManager.GetSignedPDF", {sid, 0, id}, "_signed.pdf"},
      {"FormManager.GetSignedPDF", {KGuid, 0, id}, "_signed.pdf"},
  };
  // Read off the wire: the test client URL-decodes header values.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string body = c.args.dump();
    // A raw request is used so that the header is checked exactly as sent. Connection: close makes
    // the reply end when the service closes the socket.
    const std::string reply =
        SendRaw(FPort, "POST /scrivana/" + c.method + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Cutting after the final CR LF of the last header means every header in head ends with CR LF,
    // so the Content-Disposition check can anchor both of its ends.
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 300);
    EXPECT_THAT(head, HasSubstr("\r\nContent-Disposition: attachment; filename=\"" + fallback +
                                c.suffix + "\"; filename*=UTF-8''" + encoded + c.suffix + "\r\n"));
    // A line starting with X-Injected would appear only if the id's CR LF had reached the wire
    // unescaped.
    EXPECT_THAT(head, Not(HasSubstr("\nX-Injected"))) << head;
  }
}

} // namespace
} // namespace scrivana::test
