#include "host/session_file_endpoints.h"
#include "model/content_entry.h"
#include "model/sql_device.h"
#include "platform/rest/rest_server.h"
#include "services/services_registration.h"
#include "sessions/session_test_fixture.h"
#include "support/sample_pdf.h"
#include "support/test_certificate.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace scrivana {
namespace {

namespace stdfs = std::filesystem;
using ::testing::IsEmpty;

constexpr std::string_view DeviceGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

std::string ErrorBody(unsigned status, const std::string& text) {
  return "{\r\n\"ErrorCode\":" + std::to_string(status) + ",\r\n\"ErrorText\":\"" + text +
         "\"\r\n}";
}

// Bytes no text layer may touch: NUL, bare CR and LF, CR LF, a line that looks like a delimiter.
std::string BinaryPdf(char tag = 'A') {
  std::string bytes = "%PDF-1.7\r\n%\xE2\xE3\xCF\xD3\r\n";
  bytes += std::string("1 0 obj\n<<>>\nendobj\r") + '\0' + tag + "\r\n--not-the-boundary\r\n";
  bytes += "%%EOF";
  return bytes;
}

// As curl -F "file=@signed.pdf;type=application/pdf" sends it.
std::string CurlBody(std::string_view pdf, std::string_view closing = "\r\n") {
  const std::string boundary = "------------------------d74496d66958873e";
  return "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"signed.pdf\"\r\n"
         "Content-Type: application/pdf\r\n\r\n" +
         std::string(pdf) + "\r\n--" + boundary + "--" + std::string(closing);
}

class TSessionFileEndpointsTest : public test::TSessionTest {
protected:
  TSessionFileEndpointsTest() {
    TSessionFileEndpoints::Register(FRest, FSettings, TSigningSettings::InFolder(FTemp.Path()),
                                    FSettings.ExchangeFolder / "FormTpls");
    FSession = NewSessionWithPatients(2);
  }

  http::THttpResponse Call(const std::string& target, const std::string& body = {},
                           const std::string& method = "POST") {
    http::THttpRequest request;
    request.Method = method;
    request.Target = target;
    request.Body = body;
    http::THttpResponse response;
    FRest.Handle(request, response);
    return response;
  }

  std::string ContentFileUrl(std::string_view rest) {
    return "/scrivana/contentFile/" + std::to_string(FSession.SID) + "/" + std::string(rest);
  }

  stdfs::path PatientFolder(int idx) {
    return Manager().GetSessionPatientFolder(FSession, *FSession.GetPatient(idx));
  }

  store::TStoreId AddDevice(std::int64_t boundSession) {
    TSQLDevice device;
    device.SetGUID(DeviceGuid);
    device.name = "Tablet";
    device.SID = boundSession;
    return FStore->Add(TSQLDevice::TableName, device.ToRecord());
  }

  // A device bound to the session and a form item "CONSENT" for patient 1, whose publication
  // folder exists as it does once the tablet's data was accepted.
  void PrepareSignedForm() {
    AddDevice(FSession.ID);
    FSession.GetPatient(1)->GetForm("CONSENT", true);
    StoreUnderLock(FSession);
    stdfs::create_directories(PatientFolder(1));
  }

  std::string SignedPdfOfRecord(int idx, std::string_view formId) {
    TSQLContentSession stored = Reread(FSession);
    const TFormDataExchange* form = stored.GetPatient(idx)->GetForm(formId, false);
    return form ? form->SignedPDF : "<no form item>";
  }

  rest::TRestServer FRest{"scrivana", *FStore};
  TSQLContentSession FSession;
};

// ---- contentFile

TEST_F(TSessionFileEndpointsTest, ContentFileStoresTheBodyUnchangedAndAnswers201) {
  const std::string pdf = BinaryPdf();
  const auto answer = Call(ContentFileUrl("1/doc1"), pdf, "PUT");
  EXPECT_EQ(answer.Status, 201u);
  EXPECT_EQ(answer.Body, "{}");
  EXPECT_EQ(test::ReadFile(PatientFolder(1) / "doc1"), pdf);

  // A second upload replaces the file and leaves no temporary file beside it.
  EXPECT_EQ(Call(ContentFileUrl("1/doc1"), "second").Status, 201u);
  EXPECT_EQ(test::ReadFile(PatientFolder(1) / "doc1"), "second");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(PatientFolder(1)), {}), 1);
}

TEST_F(TSessionFileEndpointsTest, ContentFileTakesBackslashesAsFoldersAndMakesThem) {
  EXPECT_EQ(Call(ContentFileUrl("0/scans\\2024\\x-ray.pdf"), "xray").Status, 201u);
  EXPECT_EQ(test::ReadFile(PatientFolder(0) / "scans/2024/x-ray.pdf"), "xray");
}

TEST_F(TSessionFileEndpointsTest, ContentFileAnswersEachRefusal) {
  struct TCase {
    std::string target;
    unsigned status;
    std::string text;
  };
  const std::string sid = std::to_string(FSession.SID);
  const TCase cases[] = {
      {"/scrivana/contentFile/0/0/a.pdf", 400, "Bad Request"},
      {"/scrivana/contentFile/x/0/a.pdf", 400, "Bad Request"},
      {"/scrivana/contentFile/" + sid + "/0/", 400, "Bad Request"},
      {"/scrivana/contentFile/" + sid + "/0", 400, "Bad Request"},
      {"/scrivana/contentFile/" + std::to_string(FSession.SID + 1) + "/0/a.pdf", 404,
       "Session not found"},
      {"/scrivana/contentFile/" + sid + "/2/a.pdf", 404, "Invalid patient index"},
      {"/scrivana/contentFile/" + sid + "/4294967295/a.pdf", 404, "Invalid patient index"},
      {"/scrivana/contentFile/" + sid + "/2147483648/a.pdf", 404, "Invalid patient index"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target);
    const auto answer = Call(c.target, "body");
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(answer.Body, ErrorBody(c.status, c.text));
  }
  EXPECT_FALSE(stdfs::exists(PatientFolder(0)));
  EXPECT_FALSE(stdfs::exists(PatientFolder(1)));
}

TEST_F(TSessionFileEndpointsTest, ContentFileNeverWritesOutsideThePatientFolder) {
  // A link inside the patient folder that points at another patient's folder.
  stdfs::create_directories(PatientFolder(0));
  stdfs::create_directories(PatientFolder(1));
  stdfs::create_directory_symlink(PatientFolder(1), PatientFolder(0) / "link");

  struct TCase {
    std::string name;
    bool accepted;
  };
  const TCase cases[] = {
      {"..", false},
      {"..\\escaped.pdf", false},
      {"sub\\..\\..\\escaped.pdf", false},
      {"sub\\..\\inside.pdf", false}, // a ".." segment is refused even when it stays inside
      {"\\tmp\\escaped.pdf", false},
      {"sub\\", false},
      {".", false},
      {"link\\escaped.pdf", false},
      {"dots\\..inside.pdf", true}, // a hidden name only counts in the patient folder itself
      {"inside..pdf", true},
      {"%2e%2e", true}, // names are taken as sent, so this is a plain file name
      {"sub\\.\\inside.pdf", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = Tree();
    const auto answer = Call(ContentFileUrl("0/" + c.name), "payload");
    if (c.accepted) {
      EXPECT_EQ(answer.Status, 201u);
      EXPECT_EQ(Tree().size(), before.size() + (c.name.find('\\') != std::string::npos ? 2 : 1));
    } else {
      EXPECT_EQ(answer.Status, 400u);
      EXPECT_EQ(answer.Body, ErrorBody(400, "Bad Request"));
      EXPECT_EQ(Tree(), before);
    }
  }
  EXPECT_TRUE(stdfs::is_empty(PatientFolder(1)));
}

// ---- signedPDF

TEST_F(TSessionFileEndpointsTest, SignedPdfStoresTheFirstPartAndRecordsItOnTheFormItem) {
  PrepareSignedForm();
  const std::string pdf = BinaryPdf();
  const auto answer =
      Call("/scrivana/signedPDF/" + std::string(DeviceGuid) + "/1/consent", CurlBody(pdf), "GET");
  EXPECT_EQ(answer.Status, 200u);
  EXPECT_EQ(answer.Body, "{}");
  const stdfs::path file = PatientFolder(1) / "CONSENT.pdf";
  EXPECT_EQ(test::ReadFile(file), pdf);
  EXPECT_EQ(SignedPdfOfRecord(1, "CONSENT"), "CONSENT.pdf");
}

TEST_F(TSessionFileEndpointsTest, SignedPdfFindsTheDeviceByItsUrlDecodedId) {
  PrepareSignedForm();
  const auto answer = Call(
      "/scrivana/signedPDF/%7b6F9619FF-8B86-D011-B42D-00C04FC964FF%7D/1/CONSENT", CurlBody("x"));
  EXPECT_EQ(answer.Status, 200u);
  EXPECT_EQ(test::ReadFile(PatientFolder(1) / "CONSENT.pdf"), "x");
}

// Fixed: the PDF of a two-part body used to carry the second part's delimiter and headers, and
// a closing delimiter without a line break after it used to cost the PDF its last two bytes.
TEST_F(TSessionFileEndpointsTest, SignedPdfKeepsExactlyTheFirstPartsBytes) {
  PrepareSignedForm();
  const std::string pdf = BinaryPdf('B');
  const std::string twoParts =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n" + pdf +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n[]\r\n--XyZ--\r\n";
  struct TCase {
    std::string name;
    std::string body;
  };
  const TCase cases[] = {
      {"two parts", twoParts},
      {"closing delimiter without line break", CurlBody(pdf, "")},
      {"LF line breaks only",
       "--b\nContent-Disposition: form-data; name=\"file\"\n\n" + pdf + "\n--b--\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(PatientFolder(1) / "CONSENT.pdf");
    EXPECT_EQ(Call("/scrivana/signedPDF/" + std::string(DeviceGuid) + "/1/CONSENT", c.body).Status,
              200u);
    EXPECT_EQ(test::ReadFile(PatientFolder(1) / "CONSENT.pdf"), pdf);
  }
}

TEST_F(TSessionFileEndpointsTest, SignedPdfAnswersEachRefusalAndStoresNothing) {
  PrepareSignedForm();
  // A second device bound to a session that no longer exists, a third bound to none.
  TSQLDevice gone;
  gone.SetGUID("{00000000-0000-4000-8000-000000000001}");
  gone.SID = FSession.ID + 100;
  FStore->Add(TSQLDevice::TableName, gone.ToRecord());
  TSQLDevice idle;
  idle.SetGUID("{00000000-0000-4000-8000-000000000002}");
  FStore->Add(TSQLDevice::TableName, idle.ToRecord());

  struct TCase {
    std::string target;
    std::string body;
    unsigned status;
    std::string text;
  };
  const std::string dev = "/scrivana/signedPDF/" + std::string(DeviceGuid);
  const std::string pdf = CurlBody("%PDF-1.7");
  const TCase cases[] = {
      {"/scrivana/signedPDF//1/CONSENT", pdf, 400, "Bad Request"},
      {dev + "/1/", pdf, 400, "Bad Request"},
      {dev + "/1", pdf, 400, "Bad Request"},
      {"/scrivana/signedPDF/{00000000-0000-4000-8000-00000000000F}/1/CONSENT", pdf, 404,
       "Device not found"},
      {"/scrivana/signedPDF/{00000000-0000-4000-8000-000000000001}/1/CONSENT", pdf, 400,
       "Device not boud to any session"},
      {"/scrivana/signedPDF/{00000000-0000-4000-8000-000000000002}/1/CONSENT", pdf, 400,
       "Device not boud to any session"},
      {dev + "/2/CONSENT", pdf, 404, "Invalid patient index"},
      {dev + "/0/CONSENT", pdf, 404, "Form not found!"},
      {dev + "/1/OTHER", pdf, 404, "Form not found!"},
      {dev + "/1/CONSENT", "%PDF-1.7 sent without multipart", 400,
       "The request body holds no multipart part with a PDF"},
      {dev + "/1/CONSENT", "", 400, "The request body holds no multipart part with a PDF"},
      {dev + "/1/CONSENT", "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n", 400,
       "The request body holds no multipart part with a PDF"},
      {dev + "/1/CONSENT", CurlBody(""), 400,
       "The request body holds no multipart part with a PDF"},
  };
  const auto before = Tree();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target + " with " + c.body);
    const auto answer = Call(c.target, c.body);
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(answer.Body, ErrorBody(c.status, c.text));
  }
  EXPECT_EQ(Tree(), before);
  EXPECT_THAT(SignedPdfOfRecord(1, "CONSENT"), IsEmpty());
}

TEST_F(TSessionFileEndpointsTest, SignedPdfRecordsNothingWhenTheFileCannotBeWritten) {
  PrepareSignedForm();
  // The write then fails: a file stands where the patient's folder belongs.
  stdfs::remove_all(PatientFolder(1));
  test::WriteFile(PatientFolder(1), "not a folder");
  const auto answer =
      Call("/scrivana/signedPDF/" + std::string(DeviceGuid) + "/1/CONSENT", CurlBody("%PDF"));
  EXPECT_EQ(answer.Status, 500u);
  EXPECT_THAT(SignedPdfOfRecord(1, "CONSENT"), IsEmpty());
}

// A form id that stays in the patient folder names its file as it stands, quotes included.
TEST_F(TSessionFileEndpointsTest, SignedPdfNamesTheFileAfterAnyFormIdThatStaysInTheFolder) {
  PrepareSignedForm();
  FSession.GetPatient(1)->GetForm("a\"b", true);
  StoreUnderLock(FSession);
  const auto answer =
      Call("/scrivana/signedPDF/" + std::string(DeviceGuid) + "/1/a\"b", CurlBody("%PDF"));
  EXPECT_EQ(answer.Status, 200u);
  EXPECT_EQ(test::ReadFile(PatientFolder(1) / "a\"b.pdf"), "%PDF");
  EXPECT_EQ(SignedPdfOfRecord(1, "a\"b"), "a\"b.pdf");
}

// Another writer of the session holds its lock while changing the record; the signed PDF must
// be recorded on the record as that writer left it, not on a copy read before.
TEST_F(TSessionFileEndpointsTest, SignedPdfWaitsForTheSessionLockAndLosesNoOtherChange) {
  PrepareSignedForm();
  std::optional<TLockedSession> locked = Manager().TryLockSession(FSession.SID);
  ASSERT_TRUE(locked);

  http::THttpResponse answer;
  std::thread tablet([&] {
    answer =
        Call("/scrivana/signedPDF/" + std::string(DeviceGuid) + "/1/CONSENT", CurlBody("%PDF"));
  });
  // Give the call every chance to read the record too early, were it not waiting for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  locked->Session().GetPatient(0)->GetForm("OTHER", true);
  ASSERT_TRUE(Manager().Update(*locked));
  locked.reset();
  tablet.join();

  EXPECT_EQ(answer.Status, 200u);
  EXPECT_EQ(SignedPdfOfRecord(1, "CONSENT"), "CONSENT.pdf");
  EXPECT_EQ(SignedPdfOfRecord(0, "OTHER"), "");
}

// Fixed: two tablets' uploads for one session at the same moment used to overwrite each other's
// record change, leaving a signed PDF on disk that its form item did not name.
TEST_F(TSessionFileEndpointsTest, ConcurrentSignedPdfsOfOneSessionAreAllRecorded) {
  PrepareSignedForm();
  constexpr int Forms = 8;
  for (int i = 0; i < Forms; ++i) {
    FSession.GetPatient(1)->GetForm("F" + std::to_string(i), true);
  }
  StoreUnderLock(FSession);

  std::vector<std::thread> tablets;
  std::vector<unsigned> statuses(Forms);
  for (int i = 0; i < Forms; ++i) {
    tablets.emplace_back([&, i] {
      statuses[i] =
          Call("/scrivana/signedPDF/" + std::string(DeviceGuid) + "/1/F" + std::to_string(i),
               CurlBody("%PDF " + std::to_string(i)))
              .Status;
    });
  }
  for (auto& tablet : tablets) {
    tablet.join();
  }
  for (int i = 0; i < Forms; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "F" + std::to_string(i) + ".pdf";
    EXPECT_EQ(statuses[i], 200u);
    EXPECT_EQ(test::ReadFile(PatientFolder(1) / name), "%PDF " + std::to_string(i));
    EXPECT_EQ(SignedPdfOfRecord(1, "F" + std::to_string(i)), name);
  }
}

// signPDF reads under the session's lock what it signs, so a writer holding the lock first is
// waited for and its change kept.
TEST_F(TSessionFileEndpointsTest, SignPdfWaitsForTheSessionLockAndLosesNoOtherChange) {
  const test::TTestCertificate keys = test::MakeTestCertificate(FTemp.Path());
  stdfs::copy_file(keys.Pkcs12, FTemp / "scrivana.pfx");
  stdfs::copy_file(keys.PublicKeyPem, FTemp / "scrivana.pub.pem");
  ::setenv(CertificatePasswordVariable, keys.Password.c_str(), 1);
  PrepareSignedForm();
  FSession.GetPatient(1)->AddValue("form:CONSENT",
                                   R"({"ClassName":"TCPContentForm","id":"CONSENT"})");
  StoreUnderLock(FSession);
  std::optional<TLockedSession> locked = Manager().TryLockSession(FSession.SID);
  ASSERT_TRUE(locked);

  const std::string boundary = "----lock-test";
  const std::string body =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n" +
      test::LetterPdf(1) + "\r\n--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n[]\r\n--" + boundary +
      "--\r\n";
  http::THttpResponse answer;
  std::thread tablet(
      [&] { answer = Call("/scrivana/signPDF/" + std::string(DeviceGuid) + "/1/CONSENT", body); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  locked->Session().GetPatient(0)->GetForm("OTHER", true);
  ASSERT_TRUE(Manager().Update(*locked));
  locked.reset();
  tablet.join();
  ::unsetenv(CertificatePasswordVariable);

  EXPECT_EQ(answer.Status, 200u) << answer.Body;
  EXPECT_EQ(SignedPdfOfRecord(1, "CONSENT"), "CONSENT.pdf");
  EXPECT_EQ(test::ReadFile(PatientFolder(1) / "CONSENT.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(SignedPdfOfRecord(0, "OTHER"), "");
}

// ---- signPDF signs without the session's lock

// signPDF with a test signer that holds each signing until the test lets it go, beside the
// session services a tablet posts to. Prepare makes a bound session whose patient 1 has a
// template form "CONSENT" (with its filled-form item and definition) and an uploaded document
// to sign "lease".
class TSignOutsideTheLockTest : public test::TSessionTest {
public: // the cases' changes reach in
  using test::TSessionTest::Manager;

  TSignOutsideTheLockTest() {
    RegisterServices(FRest, FSettings);
    TSessionFileEndpoints::Register(
        FRest, FSettings, TSigningSettings::InFolder(FTemp.Path()),
        FSettings.ExchangeFolder / "FormTpls",
        [this](std::string document, std::string_view signatures, std::string_view) {
          std::unique_lock lock(FMutex);
          const int signing = ++FStarted;
          FChanged.notify_all();
          FChanged.wait(lock, [&] { return FReleased >= signing; });
          return "%PDF-signed " + std::string(signatures) + " of " + document;
        });
    stdfs::create_directories(FSettings.ExchangeFolder / "FormDefs");
    test::WriteFile(FSettings.ExchangeFolder / "FormDefs" / "CONSENT.xml",
                    R"(<form><tab><field name="Notes" type="text"/></tab></form>)");
    Prepare(1);
  }

  // A new session and tablet; the signing counts start again.
  void Prepare(int tablet) {
    FStarted = FReleased = 0;
    FGuid = "{00000000-0000-4000-8000-00000000000" + std::to_string(tablet) + "}";
    FSession = NewSessionWithPatients(2);
    TSQLDevice device;
    device.SetGUID(FGuid);
    device.SID = FSession.ID;
    FStore->Add(TSQLDevice::TableName, device.ToRecord());
    EXPECT_EQ(Call("/scrivana/contentFile/" + Sid() + "/1/lease", "%PDF-lease").Status, 201u);
    AddForm("Consent");
    AddDocument("Lease");
    FSession = Reread(FSession);
    FSession.GetPatient(1)->GetForm("CONSENT", true);
    StoreUnderLock(FSession);
  }

  http::THttpResponse Call(const std::string& target, const std::string& body) {
    http::THttpRequest request;
    request.Method = "POST";
    request.Target = target;
    request.Body = body;
    http::THttpResponse response;
    FRest.Handle(request, response);
    return response;
  }
  std::string Sid() const { return std::to_string(FSession.SID); }

  // Attaching again with another display name changes the content's entry.
  void AddForm(const std::string& displayName) {
    const nlohmann::json args = {
        FSession.SID,
        1,
        {{"ClassName", "TCPContentForm"}, {"id", "CONSENT"}, {"displayName", displayName}},
        nlohmann::json::object()};
    EXPECT_EQ(Call("/scrivana/ContentManager.AddForm", args.dump()).Status, 200u);
  }
  void AddDocument(const std::string& displayName) {
    const nlohmann::json args = {
        FSession.SID,
        1,
        {{"ClassName", "TCPContentPDFToSign"}, {"id", "lease"}, {"displayName", displayName}}};
    EXPECT_EQ(Call("/scrivana/ContentManager.AddPDFToSign", args.dump()).Status, 200u);
  }
  http::THttpResponse PutNotes(const std::string& notes) {
    const nlohmann::json args = {FGuid, 1, "CONSENT", {{"Notes", notes}}};
    return Call("/scrivana/SessionManager.PutData", args.dump());
  }

  // signPDF of the content on a thread of its own.
  void StartSigning(const std::string& contentId) {
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n[1]\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n%PDF-form\r\n--b--\r\n";
    FTablet = std::thread([this, contentId, body] {
      FAnswer = Call("/scrivana/signPDF/" + FGuid + "/1/" + contentId, body);
    });
  }
  void WaitForSigning(int signing) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return FStarted >= signing; });
  }
  void Release() {
    std::lock_guard lock(FMutex);
    ++FReleased;
    FChanged.notify_all();
  }
  http::THttpResponse Finish() {
    FTablet.join();
    return FAnswer;
  }

  stdfs::path PatientFolder() {
    return Manager().GetSessionPatientFolder(FSession, *FSession.GetPatient(1));
  }
  // What the stored record says of the signed copies: the form item's file, the document's flag.
  std::string FormSignedPDF() {
    TSQLContentSession stored;
    if (!Manager().TryGetSession(FSession.SID, stored))
      return "<no session>";
    const TFormDataExchange* item = stored.GetPatient(1)->GetForm("CONSENT", false);
    return item ? item->SignedPDF : "<no form item>";
  }
  bool DocumentSigned() {
    TSQLContentSession stored;
    if (!Manager().TryGetSession(FSession.SID, stored))
      return false;
    const auto document = stored.GetPatient(1)->GetContentDocToSign("lease");
    return document && document->Signed;
  }
  // Staged signed copies left in the sessions folder.
  int StagedFiles() {
    int count = 0;
    for (const auto& entry : stdfs::directory_iterator(FSettings.SessionsFolder))
      count += entry.path().filename().string().starts_with(".") ? 1 : 0;
    return count;
  }

  rest::TRestServer FRest{"scrivana", *FStore};
  std::string FGuid;
  TSQLContentSession FSession;
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FStarted = 0;
  int FReleased = 0;
  std::thread FTablet;
  http::THttpResponse FAnswer;
};

// Fixed: signPDF held the session's lock while it signed, so every post of the tablet to that
// session waited for the signing.
TEST_F(TSignOutsideTheLockTest, PutDataIsAnsweredWhileTheSessionsSigningRunsAndBothAreKept) {
  StartSigning("CONSENT");
  WaitForSigning(1);
  const http::THttpResponse put = PutNotes("written while signing");
  EXPECT_EQ(put.Status, 200u);
  EXPECT_EQ(put.Body, R"({"result":[[]]})");
  EXPECT_EQ(FormSignedPDF(), "") << "stored before the signing ended";
  Release();
  const http::THttpResponse answer = Finish();

  EXPECT_EQ(answer.Status, 200u) << answer.Body;
  EXPECT_EQ(answer.Body, "{}");
  EXPECT_EQ(test::ReadFile(PatientFolder() / "CONSENT.pdf"), "%PDF-signed [1] of %PDF-form");
  EXPECT_EQ(FormSignedPDF(), "CONSENT.pdf");
  TSQLContentSession stored = Reread(FSession);
  const std::string* notes = stored.GetPatient(1)->GetForm("CONSENT", false)->Data.Find("Notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(*notes, "written while signing");
  EXPECT_EQ(FStarted, 1);
  EXPECT_EQ(StagedFiles(), 0);
}

// What changes while a signing runs decides what becomes of it: a change to what was signed
// makes the call read and sign again, once; a change that removes it is answered as the call
// would be answered now; a change on each try fails the call. Nothing is stored twice or half,
// and no staged copy is left.
TEST_F(TSignOutsideTheLockTest, AChangeWhileSigningIsSignedAgainOnceOrAnsweredAsItStandsNow) {
  using TChange = std::function<void(TSignOutsideTheLockTest&, int signing)>;
  struct TCase {
    std::string name;
    std::string contentId;
    TChange change; // while signing number `signing` is held
    unsigned status;
    std::string body;
    int signings;
    bool stored;
  };
  const std::string conflict = rest::ErrorBody(409, TSessionFileEndpoints::SessionChangedText);
  const TCase cases[] = {
      {"form data posted", "CONSENT",
       [](TSignOutsideTheLockTest& t, int) { EXPECT_EQ(t.PutNotes("x").Status, 200u); }, 200, "{}",
       1, true},
      {"the form attached again once", "CONSENT",
       [](TSignOutsideTheLockTest& t, int signing) {
         if (signing == 1)
           t.AddForm("Consent, second version");
       },
       200, "{}", 2, true},
      {"the form attached again on each try", "CONSENT",
       [](TSignOutsideTheLockTest& t, int signing) {
         t.AddForm("Consent v" + std::to_string(signing + 1));
       },
       409, conflict, 2, false},
      {"the form item removed", "CONSENT",
       [](TSignOutsideTheLockTest& t, int) {
         std::optional<TLockedSession> locked = t.Manager().TryLockSession(t.FSession.SID);
         locked->Session().GetPatient(1)->Forms.Clear();
         EXPECT_TRUE(t.Manager().Update(*locked));
       },
       200, "{}", 1, false},
      {"the document attached again once", "lease",
       [](TSignOutsideTheLockTest& t, int signing) {
         if (signing == 1)
           t.AddDocument("Lease, second version");
       },
       200, "{}", 2, true},
      {"the session deleted", "lease",
       [](TSignOutsideTheLockTest& t, int) {
         EXPECT_EQ(t.Call("/scrivana/SessionManager.delete", "[" + t.Sid() + "]").Body,
                   R"({"result":[true]})");
       },
       400, rest::ErrorBody(400, "Device not boud to any session"), 1, false},
  };
  int tablet = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(++tablet);
    StartSigning(c.contentId);
    for (int signing = 1; signing <= c.signings; ++signing) {
      WaitForSigning(signing);
      c.change(*this, signing);
      Release();
    }
    const http::THttpResponse answer = Finish();
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(answer.Body, c.body);
    EXPECT_EQ(FStarted, c.signings);
    const std::string signedFile = c.contentId == "CONSENT" ? "CONSENT.pdf" : "lease_signed.pdf";
    EXPECT_EQ(stdfs::exists(PatientFolder() / signedFile), c.stored);
    if (c.contentId == "CONSENT" && c.stored) {
      EXPECT_EQ(FormSignedPDF(), signedFile);
    }
    if (c.contentId == "lease") {
      EXPECT_EQ(DocumentSigned(), c.stored);
    }
    EXPECT_EQ(StagedFiles(), 0);
  }
}

} // namespace
} // namespace scrivana
