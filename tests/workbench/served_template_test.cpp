/*
 * Lays out a template in the designer, saves it, and checks that a running service prints posted
 * values inside the rectangles the designer showed. The fixture opens a form definition copied
 * into a temporary application folder. The test drops two fields, moves the memo and saves with
 * Ctrl+S. It then starts the service process over that same folder and talks to it over HTTP:
 * create a session, pair a device, add the form, bind the device, post values and fetch the PDF.
 * SetUp must run before any designer call, and StartService before Result, because Result uses the
 * client that StartService creates.
 */
#include "designer_fixture.h"
#include "qt_printers.h"
#include "reports/pdf_words.h"
#include "reports/report_engine.h"
#include "support/http_client.h"
#include "support/network.h"
#include "support/service_process.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <nlohmann/json.hpp>

// A template designed and saved in the workbench, in the templates folder it proposes, prints
// the posted values where the designer placed them when a running service reads it there.
namespace scrivana::workbench::test {
namespace {

using json = nlohmann::json;

const std::filesystem::path kData = SCRIVANA_TEST_DATA_DIR;
// One device identifier, used for pairing and then for binding, posting data and fetching the PDF.
const std::string kGuid = "{0C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E}";

class TServedTemplateTest : public TDesignerFixture {
protected:
  void SetUp() override {
    // Putting the definition under exchange/FormDefs is what the save checks rely on: the template
    // must land in the sibling exchange/FormTpls folder, not beside the definition.
    FApp.Write("exchange/FormDefs/consent.xml", scrivana::test::ReadFile(kData / "consent.xml"));
    OpenOn(FApp / "exchange/FormDefs/consent.xml");
  }

  void StartService() {
    // The service is pointed at this application folder, so the file has to exist before the
    // process starts; its lines end in CRLF.
    FApp.Write("scrivanalink.cfg",
               "Port=" + std::to_string(FPort) + "\r\nPublicationFolder=publication\r\n");
    FService = std::make_unique<scrivana::test::TChildProcess>(
        scrivana::test::ServiceProgram(),
        std::vector<std::string>{"--app-dir", FApp.Path().string()}, FOutput.Path());
    // If the port never opens, the failure message carries the child's standard error.
    ASSERT_TRUE(FService->WaitUntilListening(FPort)) << FService->Stderr();
    FClient = std::make_unique<scrivana::test::THttpTestClient>(FPort);
  }

  // Posts the JSON arguments to /scrivana/<method> and returns the answer's "result" member. On
  // any status other than 200 it records a failure and returns a null json, so the caller's
  // comparison fails instead of the parse throwing.
  json Result(const std::string& method, const json& args) {
    const scrivana::test::THttpAnswer answer = FClient->Post("/scrivana/" + method, args.dump());
    EXPECT_EQ(answer.Status, 200) << method << ": " << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }

  scrivana::test::TTempFolder FApp;
  scrivana::test::TTempFolder FOutput;
  // Chosen when the fixture is constructed, so the port is fixed before SetUp runs and before the
  // configuration file is written.
  std::uint16_t FPort = scrivana::test::FreeLoopbackPort();
  std::unique_ptr<scrivana::test::TChildProcess> FService;
  std::unique_ptr<scrivana::test::THttpTestClient> FClient;
};

TEST_F(TServedTemplateTest, FormManagerPrintsThePostedValuesWhereTheDesignerPlacedThem) {
  DropField("FormData", "Patient.lastName", TBandKind::Detail, {20, 10});
  TypeProperty("Width", "70");
  DropField("FormData", "Notes", TBandKind::Detail, {20, 30});
  // With the drop at (20, 30) and a drag of 10 mm each way, the memo's top-left ends at (30, 40),
  // as checked below.
  DragMm(TBandKind::Detail, {40, 35}, TBandKind::Detail,
         {50, 45}); // the memo, 10 mm right and down
  // Element refs are a band and an index in drop order: 0 is the name field and 1 is the memo.
  // These rectangles are later the expected print positions.
  const QRectF name = Shown({TBandKind::Detail, 0});
  const QRectF notes = Shown({TBandKind::Detail, 1});
  EXPECT_EQ(notes, QRectF(30, 40, 80, 15));

  TModalScript script;
  script.Expect<QFileDialog>([](QFileDialog* dialog) {
    // Return in the file-name edit accepts the name and folder the dialog proposes, unchanged.
    QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
  });
  Key(Qt::Key_S, Qt::ControlModifier);
  ExpectScriptDone(script);
  // Saved where the service reads templates: nothing to copy before it prints the form.
  EXPECT_TRUE(std::filesystem::exists(FApp / "exchange/FormTpls/consent.rtm"));
  EXPECT_FALSE(std::filesystem::exists(FApp / "exchange/FormDefs/consent.rtm"));

  StartService();
  const json site = {{"Provider", "Dr Grey"}, {"PracticeName", "Smile Dental"}};
  const json patients = json::array(
      {{{"ClassName", "TExactPatientDetailsUK"}, {"firstName", "Ann"}, {"lastName", "Lee"}}});
  // The session id is the first element of the result array.
  const std::uint32_t sid = Result("SessionManager.create", {site, patients})[0];
  // Posted directly rather than through Result, because pairing answers 201, not 200.
  ASSERT_EQ(FClient
                ->Post("/scrivana/device",
                       json{{"GUID", kGuid}, {"name", "Tablet"}, {"pairingPass", 1}}.dump())
                .Status,
            201);
  // The form id "consent" matches the name of the saved template file.
  Result("ContentManager.AddForm", {sid,
                                    0,
                                    {{"ClassName", "TCPContentForm"},
                                     {"id", "consent"},
                                     {"displayName", "Consent"},
                                     {"isBuiltIn", false}},
                                    json::object()});
  EXPECT_EQ(Result("SessionManager.BindDevice", {sid, kGuid}), json::array({true}));
  EXPECT_EQ(Result("SessionManager.PutData",
                   {kGuid,
                    0,
                    "consent",
                    {{"Patient.lastName", "Okonkwo-Barrett"}, {"Notes", "Sensitive gums"}}}),
            json::array({json::array()}));
  // Posted directly because the answer body is the PDF itself, not JSON.
  const scrivana::test::THttpAnswer pdf =
      FClient->Post("/scrivana/FormManager.GetPDF", json{kGuid, 0, "consent"}.dump());
  ASSERT_EQ(pdf.Status, 200) << pdf.Body;

  // Designer rectangles are relative to their band, so each one is shifted by the page's left
  // origin and the detail band's top before it is compared with the words in the PDF.
  const reports::TBandOrigins origins = reports::TReportEngine::BandOrigins(Document().Template());
  const std::vector<scrivana::test::TPdfWord> words = scrivana::test::PdfWords(pdf.Body);
  struct TCase {
    std::string word;
    QRectF box;
  };
  // "Sensitive gums" comes out as two words, and each of them must lie inside the memo's box.
  const TCase cases[] = {{"Okonkwo-Barrett", name}, {"Sensitive", notes}, {"gums", notes}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.word);
    const auto found = scrivana::test::WordsNamed(words, c.word);
    // Exactly one occurrence, so a value printed twice or not at all fails here.
    ASSERT_EQ(found.size(), 1u);
    const QRectF box = c.box.translated(origins.Left, origins.DetailTop);
    // Each edge is allowed 0.2 units of slack outside the box.
    EXPECT_GE(found[0].XMin, box.left() - 0.2);
    EXPECT_LE(found[0].XMax, box.right() + 0.2);
    EXPECT_GE(found[0].YMin, box.top() - 0.2);
    EXPECT_LE(found[0].YMax, box.bottom() + 0.2);
  }
  // Lying inside the box is not enough for the name: its left edge must also be within 0.5 of the
  // field's own left edge. For example, a field at x = 20 expects origins.Left + 20.
  EXPECT_NEAR(scrivana::test::WordsNamed(words, "Okonkwo-Barrett")[0].XMin,
              origins.Left + name.left(), 0.5);
  // A clean SIGTERM shutdown must end with exit code 0; the service's standard error is attached
  // if it does not.
  const auto stopped = FService->Stop(SIGTERM);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->Code, 0) << FService->Stderr();
}

} // namespace
} // namespace scrivana::workbench::test
