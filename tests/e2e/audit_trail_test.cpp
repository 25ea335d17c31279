/*
 * End-to-end tests of the service's audit trail, run against a real service process through the
 * TServiceTest fixture. AuditTrailTest's SetUp writes a generated certificate, its password file,
 * a signature-data public key and a consent form definition into the app folder. It turns on
 * access control and creates a client key by running the program with --add-client-key. The tests
 * make calls either as that client or as a tablet using KSecret, then read the trail back through
 * SessionManager.GetAuditTrail. They check each event's members, order and hash chain, tamper
 * detection offline and in the store, survival of SIGKILL, recording of refused and failed calls,
 * and throttling of refusal bursts. Each test calls Start before any request and Stop at the end,
 * and starts a fresh service whenever it must reread the store.
 */
#include "service_fixture.h"
#include "support/sample_pdf.h"
#include "support/test_certificate.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <string>
#include <thread>
#include <vector>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;

// The tablet identity used by every test: the GUID it registers under, and the device secret it
// then sends as its bearer token. KBoundary separates the parts of tablet multipart uploads.
const std::string KGuid = "{5D1E2F30-4A5B-4C6D-8E9F-0A1B2C3D4E5F}";
const std::string KSecret = "audit-tablet-secret-0123456789abcdef";
const std::string KBoundary = "----scrivana-audit-e2e";

// Written as exchange/FormDefs/consent.xml in SetUp. Its single boolean field named consent is the
// one that PutData fills later.
constexpr char KConsentDefinition[] = R"(<form template="consent.rtm">
  <tab><field name="consent" type="boolean" title="I consent"/></tab>
</form>)";

// Every request carries the same User-Agent, and the walk-through test expects it in the userAgent
// member of each event.
THeaderList Bearer(const std::string& credential) {
  return {{"Authorization", "Bearer " + credential}, {"User-Agent", "audit-e2e"}};
}

// Gives the lowercase hex of the SHA-256 digest, 64 characters, in the form the service writes
// into its sha256 members. Each byte becomes two digits through a three-byte buffer, two digits
// plus the terminator; byte 0x0a gives "0a".
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  char pair[3];
  for (const unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// The hash of an event as the README defines it: SHA-256 over the event without "hash", its
// members sorted, no white space.
std::string EventHash(const json& event) {
  // nlohmann::json objects keep members in sorted key order, and dump() without an indent writes
  // no white space, so no extra sorting is needed. Erasing from a copy leaves the caller's event
  // intact for the following checks.
  json copy = event;
  copy.erase("hash");
  return Sha256Hex(copy.dump());
}

// Joins name/content parts such as {"file", bytes} under the fixed boundary.
std::string Multipart(const std::vector<TMultipartPart>& parts) {
  return MultipartBody(KBoundary, parts);
}

// Adds key material, access control, a client key and call helpers on top of the service fixture.
class AuditTrailTest : public TServiceTest {
protected:
  // The files must be in place before Configure and before any Start, because the service reads
  // them when it starts. The client key comes from a separate run of the program. If that run
  // fails, the ASSERT stops SetUp and the test body does not run.
  void SetUp() override {
    const TTestCertificate keys =
        MakeTestCertificate(FKeyFolder.Path(), "service", "Scrivana Service Signer");
    FApp.Write("scrivana.pfx", ReadFile(keys.Pkcs12));
    FApp.Write("secrets/certificate.pass", keys.Password + "\n");
    FApp.Write("keys/signature-data.pub.pem", ReadFile(keys.PublicKeyPem));
    FApp.Write("exchange/FormDefs/consent.xml", KConsentDefinition);
    Configure("AccessControl=true\r\nCertificatePasswordFile=secrets/certificate.pass\r\n"
              "SignatureDataPublicKey=keys/signature-data.pub.pem\r\n");
    const TRunResult run = RunProgram(
        ServiceProgram(), {"--add-client-key", "front-desk", "--app-dir", FApp.Path().string()});
    ASSERT_EQ(run.Exit.Code, 0) << run.Stderr;
    // The key is the first line of stdout. If there is no CR or LF, find_first_of returns npos and
    // substr keeps the whole output.
    FClientKey = run.Stdout.substr(0, run.Stdout.find_first_of("\r\n"));
  }

  // Client calls send their JSON argument array as the body, authenticated by the client key.
  // Tablet calls send a body the caller has already built, either JSON or multipart, authenticated
  // by the device secret.
  THttpAnswer AsClient(const std::string& path, const json& args) {
    return Client().Post("/scrivana/" + path, args.dump(), Bearer(FClientKey));
  }
  THttpAnswer AsTablet(const std::string& path, const std::string& body) {
    return Client().Post("/scrivana/" + path, body, Bearer(KSecret));
  }
  // For a non-200 answer it records a non-fatal failure and returns null JSON, so a caller
  // comparing against an array fails instead of throwing on parse.
  json Result(const THttpAnswer& answer) {
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body).at("result") : json();
  }

  // Returns the whole trail object (events, head, deleted) rather than its result member. On
  // failure it returns null, and a later .at on null throws, which gtest reports as a failure.
  json Trail(std::uint32_t sid) {
    const THttpAnswer answer = AsClient("SessionManager.GetAuditTrail", {sid});
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    return answer.Status == 200 ? json::parse(answer.Body) : json();
  }

  // Registers the tablet KGuid with its secret and pairs it as the practice; false when either
  // step does not answer as it should.
  bool RegisterAndPairTablet() {
    // Registration is a POST with no credential and must answer 201. Pairing is a client call that
    // repeats the same pairing pass and must answer [true]. Because of the &&, Pair is skipped
    // when registration failed.
    const THttpAnswer registered = Client().Post("/scrivana/device", json{{"GUID", KGuid},
                                                                          {"name", "Tablet 1"},
                                                                          {"pairingPass", 4711},
                                                                          {"deviceSecret", KSecret}}
                                                                         .dump());
    EXPECT_EQ(registered.Status, 201) << registered.Body;
    return registered.Status == 201 &&
           Result(AsClient("DeviceManager.Pair", {KGuid, 4711, "tablet-app-1"})) ==
               json::array({true});
  }

  // 0 stands for a failed create, and callers assert that the id is non-zero.
  std::uint32_t CreateSession() {
    const json sid = Result(AsClient("SessionManager.create", DemoSessionArguments()));
    return sid.is_array() ? sid[0].get<std::uint32_t>() : 0;
  }

  // FKeyFolder keeps the generated certificate files outside the app folder. FClientKey holds the
  // credential printed by --add-client-key.
  TTempFolder FKeyFolder;
  std::string FClientKey;
};

// The session walk-through of the README, with access control on: every call that reads or
// changes the session's patient data leaves one event, in order, chained by hashes the test
// computes itself.
TEST_F(AuditTrailTest, TheWalkThroughLeavesOneChainedEventPerCallInOrder) {
  Start();
  ASSERT_TRUE(RegisterAndPairTablet());
  const std::uint32_t sid = CreateSession();
  ASSERT_NE(sid, 0u);
  const std::string s = std::to_string(sid);
  // These bytes are hashed later for the upload's content.added event and for sha256Before of the
  // signing.
  const std::string letter = LetterPdf(2);
  const json consentForm = {{"ClassName", "TCPContentForm"},
                            {"id", "consent"},
                            {"displayName", "Consent"},
                            {"mediaType", "application/xml"},
                            {"isBuiltIn", false}};
  // The order of the calls below fixes the order of the wanted events. Registration and pairing
  // name no session, so they leave nothing in this trail.
  Result(AsClient("ContentManager.AddForm", {sid, 0, consentForm, json::object()}));
  Result(AsClient("ContentManager.AddForm", {sid,
                                             0,
                                             {{"ClassName", "TCPContentForm"},
                                              {"id", "FP17"},
                                              {"displayName", "FP17"},
                                              {"isBuiltIn", true}},
                                             nullptr}));
  // Upload event records the file name and the hash of exactly these uploaded bytes.
  ASSERT_EQ(Client()
                .Send("PUT", "/scrivana/contentFile/" + s + "/0/letter", letter, Bearer(FClientKey))
                .Status,
            201);
  Result(AsClient("ContentManager.AddPDFToSign", {sid,
                                                  0,
                                                  {{"ClassName", "TCPContentPDFToSign"},
                                                   {"id", "letter"},
                                                   {"displayName", "Letter"},
                                                   {"mediaType", "application/pdf"},
                                                   {"SignatureBoxes", json::array()}}}));
  // This one call yields two events, device.bound followed by publication.written.
  ASSERT_EQ(Result(AsClient("SessionManager.BindDevice", {sid, KGuid})), json::array({true}));
  // The tablet's PutData answers [[]]. Its event keeps the field names and a hash of the values,
  // but not the values themselves.
  ASSERT_EQ(Result(AsTablet("SessionManager.PutData",
                            json{KGuid, 0, "consent", {{"consent", "true"}}}.dump())),
            json::array({json::array()}));
  // The tablet's signed consent PDF; its hash must appear in signedpdf.stored.
  const std::string tabletSigned = LetterPdf(1);
  ASSERT_EQ(
      AsTablet("signedPDF/" + KGuid + "/0/consent", Multipart({{"file", tabletSigned}})).Status,
      200);
  // The field names of the boxes become the event's boxes member, here ["Patient"].
  const json boxes =
      json::array({{{"field", "Patient"},
                    {"signature", json::array({{{"mx", 0}, {"my", 40}, {"lx", 240}, {"ly", 40}}})},
                    {"position", {{"x", 30}, {"y", 120}}},
                    {"size_pdf", {{"w", 60}, {"h", 20}}},
                    {"size", {{"w", 240}, {"h", 80}}}}});
  const THttpAnswer signing =
      AsTablet("signPDF/" + KGuid + "/0/letter", Multipart({{"signatures", boxes.dump()}}));
  ASSERT_EQ(signing.Status, 200) << signing.Body;
  // The page is requested with index 0, and the event records page 1, so trail page numbers count
  // from 1.
  ASSERT_EQ(AsTablet("DocumentManager.GetPage", json{KGuid, 0, "letter", 0}.dump()).Status, 200);
  // The surname and ethnic_group posted here are later searched for in the trail text and must be
  // absent.
  Result(AsTablet("FormManager.Save", json{KGuid,
                                           0,
                                           "FP17",
                                           {{{"ClassName", "TCPEFixedFormData_FP17"},
                                             {"ethnic_group", 1},
                                             {"patient_surname", "Lee"}}}}
                                          .dump()));
  Result(AsClient("SessionManager.GetData", {sid}));
  // The body of this answer is the signed letter. Its hash must match both the document.signed
  // event and the GetSignedPDF read event.
  const THttpAnswer signedLetter = AsClient("SessionManager.GetSignedPDF", {sid, 0, "letter"});
  ASSERT_EQ(signedLetter.Status, 200);
  ASSERT_EQ(Result(AsClient("SessionManager.UnBindDevice", {KGuid})), json::array({true}));
  ASSERT_EQ(Result(AsClient("SessionManager.delete", {sid})), json::array({true}));
  EXPECT_FALSE(stdfs::exists(FApp / "sessions" / s));

  // Kept after the delete.
  const json trail = Trail(sid);
  ASSERT_TRUE(trail.is_object());
  const json& events = trail.at("events");
  // A subset check: members lists only the members checked for that event; the rest are ignored.
  struct TWanted {
    const char* event;
    const char* side;
    json members; // each must stand in the event with this value
  };
  const std::string client = "front-desk";
  // Sixteen events, one per call above except BindDevice, which yields two. valuesSha256 hashes
  // the dumped array of posted values, ["true"].
  const TWanted wanted[] = {
      {"session.created", "client", {{"patients", {"P-1"}}, {"practice", "Smile Dental"}}},
      {"content.added", "client", {{"content", "consent"}, {"kind", "form"}, {"patient", "P-1"}}},
      {"content.added", "client", {{"content", "FP17"}, {"kind", "form"}}},
      {"content.added", "client", {{"file", "letter"}, {"sha256", Sha256Hex(letter)}}},
      {"content.added", "client", {{"content", "letter"}, {"kind", "pdftosign"}}},
      {"device.bound", "client", {{"device", KGuid}}},
      {"publication.written", "client", {{"device", KGuid}}},
      {"formdata.posted",
       "device",
       {{"content", "consent"},
        {"fields", {"consent"}},
        {"valuesSha256", Sha256Hex(json::array({"true"}).dump())}}},
      {"signedpdf.stored", "device", {{"content", "consent"}, {"sha256", Sha256Hex(tabletSigned)}}},
      {"document.signed",
       "device",
       {{"content", "letter"},
        {"sha256Before", Sha256Hex(letter)},
        {"sha256", Sha256Hex(signedLetter.Body)},
        {"boxes", {"Patient"}}}},
      {"page.viewed", "device", {{"content", "letter"}, {"page", 1}}},
      {"form.saved", "device", {{"content", "FP17"}, {"class", "TCPEFixedFormData_FP17"}}},
      {"data.read", "client", {{"what", "GetData"}}},
      {"data.read",
       "client",
       {{"what", "GetSignedPDF"}, {"content", "letter"}, {"sha256", Sha256Hex(signedLetter.Body)}}},
      {"device.unbound", "client", {{"device", KGuid}}},
      {"session.deleted", "client", json::object()},
  };
  ASSERT_EQ(events.size(), std::size(wanted)) << events.dump(1);
  // The chain starts from 64 zeros. The prev of each event must equal the hash of the event before
  // it.
  std::string previous(64, '0');
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json& event = events[i];
    SCOPED_TRACE(event.dump());
    // seq counts from 1 with no gaps within the session.
    EXPECT_EQ(event.at("seq"), i + 1);
    EXPECT_EQ(event.at("event"), wanted[i].event);
    EXPECT_EQ(event.at("sid"), sid);
    EXPECT_EQ(event.at("side"), wanted[i].side);
    EXPECT_EQ(event.at("actor"), std::string(wanted[i].side) == "client" ? client : KGuid);
    EXPECT_EQ(event.at("peer"), "127.0.0.1");
    EXPECT_EQ(event.at("userAgent"), "audit-e2e");
    EXPECT_EQ(event.at("outcome"), "ok");
    // A UTC stamp with milliseconds, YYYY-MM-DDTHH:MM:SS.mmmZ, is 24 characters long.
    EXPECT_EQ(event.at("time").get<std::string>().size(), 24u);
    EXPECT_EQ(event.at("time").get<std::string>().back(), 'Z');
    // value() with a null default makes a missing member fail the comparison instead of throwing.
    for (const auto& [name, value] : wanted[i].members.items())
      EXPECT_EQ(event.value(name, json()), value) << name;
    EXPECT_EQ(event.at("prev"), previous);
    EXPECT_EQ(event.at("hash"), EventHash(event));
    previous = event.at("hash");
    if (i > 0) {
      // Fixed-width ISO stamps sort as strings in time order, so a string comparison checks that
      // time never goes backwards.
      EXPECT_GE(event.at("time").get<std::string>(), events[i - 1].at("time").get<std::string>());
    }
  }
  // The head of the trail is the hash of its last event.
  EXPECT_EQ(trail.at("head"), previous);
  EXPECT_NE(trail.at("deleted"), "");
  // The tenth event, document.signed, also names the certificate that signed the letter.
  const json& signedEvent = events[9];
  EXPECT_NE(signedEvent.value("certificateSubject", "").find("CN=Scrivana Service Signer"),
            std::string::npos);
  EXPECT_FALSE(signedEvent.value("certificateSerial", "").empty());
  // No patient's name and no posted value stands in the trail.
  const std::string text = trail.dump();
  // Each needle is a name, a posted value in JSON string form, or a posted field name.
  for (const char* secret : {"Ann", "Lee", "\"true\"", "ethnic"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;

  // Checked offline: the exported trail holds; one changed byte makes it name its event.
  FOutput.Write("trail.json", trail.dump());
  TRunResult verified =
      RunProgram(ServiceProgram(), {"--verify-audit", (FOutput / "trail.json").string()});
  EXPECT_EQ(verified.Exit.Code, 0) << verified.Stdout << verified.Stderr;
  EXPECT_NE(verified.Stdout.find("holds together: 16 events"), std::string::npos)
      << verified.Stdout;
  json changed = trail;
  // The seventh event, publication.written at index 6, gets a device value one character off. Its
  // stored hash no longer matches, so verification exits with 1 and names event 7, counted from 1.
  changed["events"][6]["device"] = "{5D1E2F30-4A5B-4C6D-8E9F-0A1B2C3D4E5E}";
  FOutput.Write("changed.json", changed.dump());
  verified = RunProgram(ServiceProgram(), {"--verify-audit", (FOutput / "changed.json").string()});
  EXPECT_EQ(verified.Exit.Code, 1);
  EXPECT_NE(verified.Stdout.find("does not hold together at event 7"), std::string::npos)
      << verified.Stdout;

  // The evidence report: a PDF signed with the service's certificate, printing the heading, every
  // event and the chain's head.
  const THttpAnswer report = AsClient("SessionManager.GetAuditReport", {sid});
  ASSERT_EQ(report.Status, 200) << report.Body;
  EXPECT_EQ(report.Header("Content-Type"), "application/pdf");
  FOutput.Write("report.pdf", report.Body);
  const std::string reportFile = (FOutput / "report.pdf").string();
  // RunTool must not throw for a structurally sound PDF.
  EXPECT_NO_THROW(RunTool("qpdf", {"--check", reportFile}));
  const std::string check = RunTool("pdfsig", {reportFile});
  EXPECT_NE(check.find("Signature is Valid"), std::string::npos) << check;
  EXPECT_NE(check.find("Total document signed"), std::string::npos) << check;
  EXPECT_NE(check.find("CN=Scrivana Service Signer"), std::string::npos) << check;
  const std::string printed = RunTool("pdftotext", {"-layout", reportFile, "-"});
  for (const std::string& wanted :
       {std::string("Audit trail"), std::string("Smile Dental"), s, std::string("P-1"),
        trail.at("head").get<std::string>(), Sha256Hex(letter), Sha256Hex(signedLetter.Body),
        std::string("session.created"), std::string("document.signed"),
        std::string("session.deleted")})
    EXPECT_NE(printed.find(wanted), std::string::npos) << wanted << "\n" << printed;
  // Each event must be printed at least through the first 12 hex digits of its hash.
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_NE(printed.find(events[i].at("hash").get<std::string>().substr(0, 12)),
              std::string::npos)
        << "event " << i + 1;
  Stop();
}

// One byte of one stored event changed while the service is stopped: reading the trail fails
// and names that event.
TEST_F(AuditTrailTest, AChangedByteInTheStoreMakesReadingTheTrailNameItsEvent) {
  Start();
  // This gives four events: session.created, then one per read. Key sid/3 is the second read.
  const std::uint32_t sid = CreateSession();
  for (int i = 0; i < 3; ++i)
    Result(AsClient("SessionManager.GetData", {sid}));
  ASSERT_EQ(Trail(sid).at("events").size(), 4u);
  Stop();

  // "GetData" becomes "SetData" in the third event: in its row of the database, or in the file.
  const std::string key = std::to_string(sid) + "/3";
  // strpos finds the opening quote of "GetData", so the overlay at +1 replaces the G with S.
  // "UPDATE 1" confirms that exactly one row changed. key_key is compared with the key written as
  // a JSON string.
  if (OnPostgreSQL()) {
    const TRunResult changed =
        RunProgram("/usr/lib/postgresql/15/bin/psql",
                   {"-X", "-d", FDatabaseURL, "-c",
                    "UPDATE \"AuditEvent\" SET fields = overlay(fields placing 'S' from "
                    "strpos(fields, '\"GetData\"') + 1 for 1) WHERE key_key = '\"" +
                        key + "\"' AND strpos(fields, '\"GetData\"') > 0"});
    ASSERT_EQ(changed.Stdout, "UPDATE 1\n") << changed.Stderr;
  } else {
    // The file store is searched for the event's key, then for the first "GetData" after it, and
    // the character after the quote is overwritten.
    std::string stored = FApp.Read("scrivana.audit.json");
    const std::size_t event = stored.find("\"key\":\"" + key + "\"");
    ASSERT_NE(event, std::string::npos) << stored;
    const std::size_t what = stored.find("\"GetData\"", event);
    ASSERT_NE(what, std::string::npos);
    stored[what + 1] = 'S';
    FApp.Write("scrivana.audit.json", stored);
  }

  Start();
  const THttpAnswer answer = AsClient("SessionManager.GetAuditTrail", {sid});
  // Reading checks the chain, answers 500 with EAuditTrailBroken, and names the event by its seq.
  EXPECT_EQ(answer.Status, 500);
  EXPECT_NE(answer.Body.find("EAuditTrailBroken"), std::string::npos) << answer.Body;
  EXPECT_NE(answer.Body.find("at event 3:"), std::string::npos) << answer.Body;
  // Only the practice reads trails.
  EXPECT_EQ(Client().Post("/scrivana/SessionManager.GetAuditTrail", json{sid}.dump()).Status, 401);
  Stop();
}

// Every event a call was answered after survives a SIGKILL: events are synced before the answer.
TEST_F(AuditTrailTest, AKilledServiceLosesNoAnsweredEvent) {
  Start();
  const std::uint32_t sid = CreateSession();
  for (int i = 0; i < 5; ++i)
    Result(AsClient("SessionManager.GetData", {sid}));
  const json before = Trail(sid);
  // The connection is dropped before the kill. Resetting FService lets Start launch a new process
  // that rereads the store.
  FClient.reset();
  const auto exit = FService->Stop(SIGKILL);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->Signal, SIGKILL);
  FService.reset();

  Start();
  const json after = Trail(sid);
  // The events before the kill and after the restart must be identical, and so must the head.
  EXPECT_EQ(after.at("events"), before.at("events"));
  EXPECT_EQ(after.at("head"), before.at("head"));
  Stop();
}

// A call that names a session and does not go through (refused by the guard, or answered with an
// error) leaves an event with its outcome and the error's class name, never the values it
// carried; a download of the device's publication and a record REST read of the session are
// reads of patient data.
TEST_F(AuditTrailTest, RefusedAndFailedCallsAndReadsOfTheSessionAreRecorded) {
  // ServePublication enables the publication download used below. The certificate and key settings
  // are repeated so that this Configure keeps them.
  Configure("AccessControl=true\r\nServePublication=true\r\n"
            "CertificatePasswordFile=secrets/certificate.pass\r\n"
            "SignatureDataPublicKey=keys/signature-data.pub.pem\r\n");
  Start();
  ASSERT_TRUE(RegisterAndPairTablet());
  const std::uint32_t sid = CreateSession();
  ASSERT_NE(sid, 0u);
  // The patient's folder, and its contents.xml, is published once the patient has content.
  Result(AsClient("ContentManager.AddForm", {sid,
                                             0,
                                             {{"ClassName", "TCPContentForm"},
                                              {"id", "consent"},
                                              {"displayName", "Consent"},
                                              {"mediaType", "application/xml"},
                                              {"isBuiltIn", false}},
                                             json::object()}));
  ASSERT_EQ(Result(AsClient("SessionManager.BindDevice", {sid, KGuid})), json::array({true}));
  // Later events are located by their offset from this count.
  const std::size_t before = Trail(sid).at("events").size();

  // A call with no credential is refused with 401, and the event's side is open.
  EXPECT_EQ(Client().Post("/scrivana/SessionManager.GetData", json{sid}.dump()).Status, 401);
  // A tablet calling a client-only method gets 403.
  EXPECT_EQ(AsTablet("SessionManager.GetData", json{sid}.dump()).Status, 403);
  // Patient index 7 does not exist. The call fails with 500, and the event records the exception's
  // class name but neither the posted value nor the exception's message.
  const THttpAnswer failed = AsTablet(
      "SessionManager.PutData", json{KGuid, 7, "consent", {{"consent", "secret-answer"}}}.dump());
  EXPECT_EQ(failed.Status, 500) << failed.Body;
  // Calls that name no session leave nothing anywhere.
  EXPECT_EQ(Client().Post("/scrivana/SessionManager.GetData", json{sid + 1000}.dump()).Status, 401);
  // Only this first download is recorded. Its event hashes the bytes that were served.
  const THttpAnswer contents =
      Client().Get("/scrivana/publication/" + KGuid + "/0/contents.xml", Bearer(KSecret));
  ASSERT_EQ(contents.Status, 200) << contents.Body;
  // A tablet polls its contents.xml: the same bytes fetched again are no new event.
  EXPECT_EQ(
      Client().Get("/scrivana/publication/" + KGuid + "/0/contents.xml", Bearer(KSecret)).Body,
      contents.Body);
  // Both this listing and the single-record read below count as record reads, which gives the last
  // two wanted events.
  const THttpAnswer list = Client().Get("/scrivana/contentsession", Bearer(FClientKey));
  ASSERT_EQ(list.Status, 200) << list.Body;
  const json records = json::parse(list.Body);
  ASSERT_EQ(records.size(), 1u) << list.Body;
  // dump() writes the ID in its JSON form, as a number, into the URL.
  const std::string recordUrl = "/scrivana/contentsession/" + records[0].at("ID").dump();
  ASSERT_EQ(Client().Get(recordUrl, Bearer(FClientKey)).Status, 200);

  const json events = Trail(sid).at("events");
  // The six events are refused 401, refused 403, failed PutData, one publication read and two
  // record reads.
  ASSERT_EQ(events.size(), before + 6) << events.dump(1);
  struct TWanted {
    const char* event;
    const char* outcome;
    const char* side;
    json members;
  };
  const TWanted wanted[] = {
      {"call.refused", "refused", "open", {{"call", "SessionManager.GetData"}, {"status", 401}}},
      {"call.refused", "refused", "device", {{"call", "SessionManager.GetData"}, {"status", 403}}},
      {"call.failed",
       "error",
       "device",
       {{"call", "SessionManager.PutData"},
        {"status", 500},
        {"error", "InvalidPatientIndexException"}}},
      {"data.read",
       "ok",
       "device",
       {{"what", "publication"}, {"file", "0/contents.xml"}, {"sha256", Sha256Hex(contents.Body)}}},
      {"data.read", "ok", "client", {{"what", "record"}}},
      {"data.read", "ok", "client", {{"what", "record"}}},
  };
  for (std::size_t i = 0; i < std::size(wanted); ++i) {
    SCOPED_TRACE(i);
    const json& event = events.at(before + i);
    EXPECT_EQ(event.at("event"), wanted[i].event);
    EXPECT_EQ(event.at("outcome"), wanted[i].outcome);
    EXPECT_EQ(event.at("side"), wanted[i].side);
    for (const auto& [name, value] : wanted[i].members.items())
      EXPECT_EQ(event.value(name, json()), value) << name;
  }
  // Neither the posted value nor the exception's message text may reach the trail.
  EXPECT_EQ(events.dump().find("secret-answer"), std::string::npos);
  EXPECT_EQ(events.dump().find("Invalid patient index"), std::string::npos);
  Stop();
}

// A caller cannot flood a session's trail with refused calls: one event per caller, session and
// status in each window (three seconds here, a minute by default); the calls left out are counted
// in the next event written for them.
TEST_F(AuditTrailTest, ABurstOfRefusedCallsLeavesOneEventAndTheNextCarriesTheCount) {
  Configure("AccessControl=true\r\nCertificatePasswordFile=secrets/certificate.pass\r\n"
            "SignatureDataPublicKey=keys/signature-data.pub.pem\r\n"
            "AuditRefusalWindowSeconds=3\r\n");
  Start();
  const std::uint32_t sid = CreateSession();
  ASSERT_NE(sid, 0u);
  // Creating the session leaves an event of its own, so refusals are counted from here.
  const std::size_t before = Trail(sid).at("events").size();
  const auto refusedCall = [&] {
    return Client().Post("/scrivana/SessionManager.GetData", json{sid}.dump()).Status;
  };
  const auto refusedEvents = [&] {
    json refused = json::array();
    const json trail = Trail(sid);
    for (const json& event : trail.at("events"))
      if (event.at("event") == "call.refused")
        refused.push_back(event);
    return refused;
  };

  // Ten refusals in one window leave one event; the other nine are held back as a count.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(refusedCall(), 401);
  json refused = refusedEvents();
  ASSERT_EQ(refused.size(), 1u) << refused.dump(1);
  EXPECT_FALSE(refused[0].contains("omitted")) << "nothing was left out before it";
  EXPECT_EQ(Trail(sid).at("events").size(), before + 1);

  // Waiting 3.1 s moves past the three-second window.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  ASSERT_EQ(refusedCall(), 401);
  refused = refusedEvents();
  ASSERT_EQ(refused.size(), 2u) << refused.dump(1);
  // 10 refusals minus the 1 recorded gives an omitted count of 9.
  EXPECT_EQ(refused[1].value("omitted", json()), 9);
  EXPECT_EQ(refused[1].at("status"), 401);
  EXPECT_EQ(refused[1].at("call"), "SessionManager.GetData");
  Stop();
}

} // namespace
} // namespace scrivana::test
