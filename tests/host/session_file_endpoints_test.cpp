#include "host/session_file_endpoints.h"
#include "model/sql_device.h"
#include "platform/rest/rest_server.h"
#include "sessions/session_test_fixture.h"
#include "support/sample_pdf.h"
#include "support/test_certificate.h"

#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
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
    ASSERT_TRUE(Manager().Update(FSession));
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
      {"..inside.pdf", true},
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
  EXPECT_EQ(SignedPdfOfRecord(1, "CONSENT"), file.string());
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
  stdfs::remove_all(PatientFolder(1)); // the write then fails: the folder is not made
  const auto answer =
      Call("/scrivana/signedPDF/" + std::string(DeviceGuid) + "/1/CONSENT", CurlBody("%PDF"));
  EXPECT_EQ(answer.Status, 500u);
  EXPECT_THAT(SignedPdfOfRecord(1, "CONSENT"), IsEmpty());
}

TEST_F(TSessionFileEndpointsTest, SignedPdfRefusesAFormIdThatCannotNameAFile) {
  PrepareSignedForm();
  FSession.GetPatient(1)->GetForm("a\"b", true); // '"' is refused in file names
  ASSERT_TRUE(Manager().Update(FSession));
  const auto before = Tree();
  const auto answer =
      Call("/scrivana/signedPDF/" + std::string(DeviceGuid) + "/1/a\"b", CurlBody("%PDF"));
  EXPECT_EQ(answer.Status, 400u);
  EXPECT_EQ(answer.Body, ErrorBody(400, "Bad Request"));
  EXPECT_EQ(Tree(), before);
  EXPECT_THAT(SignedPdfOfRecord(1, "a\"b"), IsEmpty());
}

// Another writer of the session holds its lock while changing the record; the signed PDF must
// be recorded on the record as that writer left it, not on a copy read before.
TEST_F(TSessionFileEndpointsTest, SignedPdfWaitsForTheSessionLockAndLosesNoOtherChange) {
  PrepareSignedForm();
  std::optional<TContentSessionManager::TLockedSession> locked =
      Manager().TryLockSession(FSession.SID);
  ASSERT_TRUE(locked);

  http::THttpResponse answer;
  std::thread tablet([&] {
    answer =
        Call("/scrivana/signedPDF/" + std::string(DeviceGuid) + "/1/CONSENT", CurlBody("%PDF"));
  });
  // Give the call every chance to read the record too early, were it not waiting for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  locked->Session.GetPatient(0)->GetForm("OTHER", true);
  ASSERT_TRUE(Manager().Update(locked->Session));
  locked.reset();
  tablet.join();

  EXPECT_EQ(answer.Status, 200u);
  EXPECT_EQ(SignedPdfOfRecord(1, "CONSENT"), (PatientFolder(1) / "CONSENT.pdf").string());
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
  ASSERT_TRUE(Manager().Update(FSession));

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
    EXPECT_EQ(SignedPdfOfRecord(1, "F" + std::to_string(i)), (PatientFolder(1) / name).string());
  }
}

// signPDF holds the lock as signedPDF does, across the signing too.
TEST_F(TSessionFileEndpointsTest, SignPdfWaitsForTheSessionLockAndLosesNoOtherChange) {
  const test::TTestCertificate keys = test::MakeTestCertificate(FTemp.Path());
  stdfs::copy_file(keys.Pkcs12, FTemp / "scrivana.pfx");
  stdfs::copy_file(keys.PublicKeyPem, FTemp / "scrivana.pub.pem");
  ::setenv(CertificatePasswordVariable, keys.Password.c_str(), 1);
  PrepareSignedForm();
  FSession.GetPatient(1)->AddValue("form:CONSENT",
                                   R"({"ClassName":"TCPContentForm","id":"CONSENT"})");
  ASSERT_TRUE(Manager().Update(FSession));
  std::optional<TContentSessionManager::TLockedSession> locked =
      Manager().TryLockSession(FSession.SID);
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
  locked->Session.GetPatient(0)->GetForm("OTHER", true);
  ASSERT_TRUE(Manager().Update(locked->Session));
  locked.reset();
  tablet.join();
  ::unsetenv(CertificatePasswordVariable);

  EXPECT_EQ(answer.Status, 200u) << answer.Body;
  EXPECT_EQ(SignedPdfOfRecord(1, "CONSENT"), (PatientFolder(1) / "CONSENT.pdf").string());
  EXPECT_EQ(test::ReadFile(PatientFolder(1) / "CONSENT.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(SignedPdfOfRecord(0, "OTHER"), "");
}

} // namespace
} // namespace scrivana
