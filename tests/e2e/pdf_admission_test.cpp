/*
 * Tests how the service admits PDF work once its pool is full. The fixture's constructor installs
 * a test certificate and a form definition, limits the service to one PDF worker with no queue,
 * then builds a session bound to one device that holds KDocuments documents to sign and a form.
 * One test fires simultaneous signPDF calls until some are refused with the exact busy answer,
 * then checks that only the accepted calls changed anything. The other keeps page renders
 * saturating the pool while checking that PutData and the version call still answer 200.
 */
#include "service_fixture.h"
#include "support/sample_pdf.h"
#include "support/test_certificate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace scrivana::test {
namespace {

using json = nlohmann::json;

const std::string KGuid = "{2A4C6E80-1B3D-4F50-8A7C-9E0B1C2D3E4F}";
constexpr int KDocuments = 8;
constexpr char KBusyText[] = "The service is busy with other PDF work; try again in a few seconds";
constexpr char KDefinition[] = R"(<form><tab><field name="Notes" type="text"/></tab></form>)";

// Builds the exact error text the service is expected to send, with CRLF line breaks. The text is
// inserted without JSON escaping, so it must contain no quotes or backslashes.
std::string ErrorBody(int status, const std::string& text) {
  return "{\r\n\"ErrorCode\":" + std::to_string(status) + ",\r\n\"ErrorText\":\"" + text +
         "\"\r\n}";
}

// Builds a multipart body with boundary "b" and one part, "signatures". It holds a single box for
// the field "Patient": a stroke from (0,40) to (240,40) on a 240x80 pad, placed at (20,80) with a
// PDF size of 60x20.
std::string SignBody() {
  const json boxes =
      json::array({{{"field", "Patient"},
                    {"signature", json::array({{{"mx", 0}, {"my", 40}, {"lx", 240}, {"ly", 40}}})},
                    {"position", {{"x", 20}, {"y", 80}}},
                    {"size_pdf", {{"w", 60}, {"h", 20}}},
                    {"size", {{"w", 240}, {"h", 80}}}}});
  return "--b\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n" + boxes.dump() +
         "\r\n--b--\r\n";
}

// The service with one thread for PDF work and no queue: a PDF call that finds the thread busy
// is answered 503 at once. One bound session holds KDocuments documents to sign and a form.
class PdfAdmissionTest : public TServiceTest {
protected:
  // Files and settings must be in place before Start(), and the device must be registered before
  // BindDevice can attach the session to it.
  PdfAdmissionTest() {
    const TTestCertificate keys = MakeTestCertificate(FKeyFolder.Path());

    FApp.Write("scrivana.pfx", ReadFile(keys.Pkcs12));
    FApp.Write("certificate.pass", keys.Password + "\n");
    FApp.Write("scrivana.pub.pem", ReadFile(keys.PublicKeyPem));
    FApp.Write("exchange/FormDefs/notes.xml", KDefinition);
    Configure("PdfWorkers=1\r\nPdfQueue=0\r\nCertificatePasswordFile=certificate.pass\r\n");
    Start();
    EXPECT_EQ(Client().Post("/scrivana/device", json{{"GUID", KGuid}}.dump()).Status, 201);
    FSid = Result("SessionManager.create",
                  {json::object(), {{{"ClassName", "TExactPatientDetailsUK"}}}})[0];
    // The same letter is uploaded for each document and then registered as a PDF to sign; GetPage
    // later asks for pages 0 to 5 of it.
    const std::string letter = LetterPdf(6);
    for (int i = 0; i < KDocuments; ++i) {
      const std::string id = "doc" + std::to_string(i);
      EXPECT_EQ(
          Client().Send("PUT", "/scrivana/contentFile/" + FSid.dump() + "/0/" + id, letter).Status,
          201);
      Result("ContentManager.AddPDFToSign",
             {FSid, 0, {{"ClassName", "TCPContentPDFToSign"}, {"id", id}}});
    }
    Result("ContentManager.AddForm",
           {FSid, 0, {{"ClassName", "TCPContentForm"}, {"id", "notes"}}, json::object()});
    Result("SessionManager.BindDevice", {FSid, KGuid});
  }

  // Unlike a throwing parse, this answers null when the body is not JSON or has no "result"
  // member, so a failed call shows up as a failed expectation instead of an exception.
  json Result(const std::string& method, const json& args) {
    const THttpAnswer answer = Client().Post("/scrivana/" + method, args.dump());
    EXPECT_EQ(answer.Status, 200) << method << ": " << answer.Body;
    return json::parse(answer.Body, nullptr, false).value("result", json());
  }

  // Whether a 503 answer is the busy answer, whole.
  static bool IsBusyAnswer(const THttpAnswer& answer) {
    // All four parts must match: the status, Retry-After 2, the JSON content type, and the whole
    // body.
    return answer.Status == 503 && answer.Header("Retry-After") == "2" &&
           answer.Header("Content-Type") == "application/json; charset=UTF-8" &&
           answer.Body == ErrorBody(503, KBusyText);
  }

  // The session's record as record REST answers it.
  json Record() { return json::parse(Client().Get("/scrivana/contentsession").Body).at(0); }

  TTempFolder FKeyFolder;
  // The session ID as the create call answered it. It is dumped into upload paths and passed as-is
  // in call arguments.
  json FSid;
};

// Rounds of KDocuments signPDF calls at once, one per document, until a round had one turned
// away: the calls taken sign their document; the others leave theirs as it was.
TEST_F(PdfAdmissionTest, ACallThatFindsThePoolFullIs503AndChangesNothing) {
  const std::string body = SignBody();
  std::vector<int> statuses(KDocuments);
  std::vector<bool> signedOnce(KDocuments, false);
  int busy = 0;
  // At most 20 rounds. The loop stops after the first round in which any call got a 503; busy
  // counts those 503s.
  for (int round = 0; round < 20 && busy == 0; ++round) {
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> tablets;
    for (int i = 0; i < KDocuments; ++i)
      tablets.emplace_back([&, i] {
        THttpTestClient client(FPort);
        {
          std::unique_lock lock(mutex);
          // Every thread blocks here until the flag is set, so all of them post as close together
          // as possible.
          go.wait(lock, [&] { return started; });
        }
        const THttpAnswer answer =
            client.Post("/scrivana/signPDF/" + KGuid + "/0/doc" + std::to_string(i), body);
        statuses[i] = answer.Status;
        // Once a round signs a document, its flag stays set even if a later call for that document
        // is refused.
        if (answer.Status == 200)
          signedOnce[i] = true;
        else
          EXPECT_TRUE(IsBusyAnswer(answer)) << answer.Status << " " << answer.Body;
      });
    {
      std::lock_guard lock(mutex);
      started = true;
    }
    go.notify_all();
    for (std::thread& tablet : tablets)
      tablet.join();
    for (int status : statuses)
      busy += status == 503 ? 1 : 0;
  }
  ASSERT_GT(busy, 0) << "no call was ever turned away";

  const json record = Record();
  const std::int64_t session = record.at("ID").get<std::int64_t>();
  const json contents = record.at("Patients").at(0).at("Contents");
  for (int i = 0; i < KDocuments; ++i) {
    SCOPED_TRACE(i);
    const std::string id = "doc" + std::to_string(i);
    // A signed file must exist exactly for the documents whose call succeeded in some round.
    EXPECT_EQ(StoredFile(TFileArea::Session, session, "0/" + id + "_signed.pdf").has_value(),
              signedOnce[i]);
    int entries = 0;
    // Each document must keep a single "doctosign:<id>=" entry, so signing updates the entry
    // instead of adding one. Its Signed flag must match the call's outcome.
    for (const json& content : contents)
      if (content.get<std::string>().starts_with("doctosign:" + id + "=")) {
        ++entries;
        EXPECT_EQ(content.get<std::string>().find("\"Signed\":true") != std::string::npos,
                  signedOnce[i])
            << content;
      }
    EXPECT_EQ(entries, 1);
  }
}

// While pages are being rendered beyond what the pool takes (calls are being turned away), a
// tablet's post and the version are answered as always.
TEST_F(PdfAdmissionTest, PutDataIsAnsweredWhilePdfWorkIsTurnedAway) {
  std::atomic<bool> stop = false;
  std::atomic<int> turnedAway = 0;
  std::atomic<int> unexpected = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i)
    readers.emplace_back([&, i] {
      THttpTestClient client(FPort);
      for (int n = 0; !stop; ++n) {
        const THttpAnswer answer =
            client.Post("/scrivana/DocumentManager.GetPage",
                        json::array({KGuid, 0, "doc" + std::to_string(i), n % 6}).dump());
        // Any other non-200 answer counts as unexpected, including a 503 that is not exactly the
        // busy answer.
        if (answer.Status == 503 && IsBusyAnswer(answer))
          ++turnedAway;
        else if (answer.Status != 200)
          ++unexpected;
      }
    });
  // The posts below start only after at least one refusal, that is, once the pool has been seen
  // full.
  while (turnedAway == 0)
    std::this_thread::yield();

  for (int post = 0; post < 5; ++post) {
    const THttpAnswer put = Client().Post(
        "/scrivana/SessionManager.PutData",
        json::array({KGuid, 0, "notes", {{"Notes", "post " + std::to_string(post)}}}).dump());
    EXPECT_EQ(put.Status, 200) << put.Body;
    // A successful PutData answers an empty list inside the result array.
    EXPECT_EQ(put.Body, R"({"result":[[]]})");
    EXPECT_EQ(Client().Get("/scrivana/VersionManager.protocolVersion").Status, 200);
  }
  // The readers are joined before their counters are read.
  stop = true;
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(turnedAway.load(), 0);
}

} // namespace
} // namespace scrivana::test
