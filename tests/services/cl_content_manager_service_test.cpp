/*
 * Tests ContentManager.AddForm and AddPDFToSign through the service fixture. The tests cover the
 * order in which argument checks fail, the rule that one content id is one kind per patient, and
 * what an added form writes to the patient's contents.xml. Every test gets a new fixture holding
 * one session of two patients and a consent definition file, both made in the constructor.
 * PatientFolder finds the session's ContentSession record by SID and returns the folder where that
 * patient's files live.
 */
#include "builtin/built_in_form_fp17.h"
#include "builtin/built_in_forms_manager.h"
#include "model/content_id_validator.h"
#include "model/model_errors.h"
#include "service_fixture.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace scrivana {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;

// Builds the text ErrorText is compared with, "Exception <class>: <message>", from the error
// objects themselves so expected messages are not copied by hand.
std::string Wire(const EServiceError& e) {
  return "Exception " + e.ClassName() + ": " + e.what();
}

class ContentManagerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The registry is process-wide and may exist once: it stays for the whole test program.
    static TBuiltInFormsManager builtInForms;
    // This registers the FP17 built-in forms that AddForm uses when isBuiltIn is true.
    RegisterFP17BuiltInForms();
  }

  ContentManagerTest() {
    // The provider details are an empty object and the list holds two patients, so valid indexes
    // are 0 and 1. The first entry of the result is the new SID.
    FSid = FFx.Result("SessionManager.create",
                      {json::object(),
                       {{{"ClassName", "TExactPatientDetailsUK"}, {"firstName", "A"}},
                        {{"ClassName", "TExactPatientDetailsUK"}, {"firstName", "B"}}}})[0];
    // Only "consent" gets a definition, which makes "nodef" the missing-definition case.
    test::WriteFile(FFx.FormDefsFolder() / "consent.xml", "<form><tab/></form>");
  }

  stdfs::path PatientFolder(int order) {
    for (const auto& record : FFx.Store().List("ContentSession"))
      if (record.Fields.at("SID") == FSid)
        return FFx.SessionsFolder() / std::to_string(record.Id) / std::to_string(order);
    // An empty path when no record has this SID.
    return {};
  }

  static json Form(const std::string& id, bool builtIn = false) {
    return {{"id", id}, {"displayName", "Consent"}, {"isBuiltIn", builtIn}};
  }
  // docType left out: the method says which kind the content is.
  static json Doc(const std::string& id) { return {{"id", id}, {"displayName", "Letter"}}; }

  test::TServiceFixture FFx;
  std::uint32_t FSid = 0;
};

TEST_F(ContentManagerTest, ChecksRunInTheirOrder) {
  struct TCase {
    const char* name;
    const char* method;
    json args;
    std::string error;
  };
  // Only one session exists, so FSid + 1 is a SID no session has.
  const std::uint32_t badSid = FSid + 1;
  // Each pair of neighbouring cases shows which check comes first. An invalid id wins over a bad
  // SID, a bad SID over an out-of-range index, and the index over the missing definition, built-in
  // form or uploaded file.
  const TCase cases[] = {
      {"bad id before bad SID",
       "AddForm",
       {badSid, 0, Form("a b"), json::object()},
       Wire(InvalidContentId())},
      {"bad id, document", "AddPDFToSign", {badSid, 0, Doc("../x")}, Wire(InvalidContentId())},
      {"bad SID before bad index",
       "AddForm",
       {badSid, 9, Form("consent"), json::object()},
       Wire(InvalidSessionException())},
      {"bad index",
       "AddForm",
       {FSid, 2, Form("consent"), json::object()},
       Wire(InvalidPatientIndexException())},
      {"negative index",
       "AddPDFToSign",
       {FSid, -1, Doc("letter")},
       Wire(InvalidPatientIndexException())},
      {"missing definition",
       "AddForm",
       {FSid, 0, Form("nodef"), json::object()},
       Wire(FormDefinitionNotFound((FFx.FormDefsFolder() / "nodef.xml").string()))},
      {"unknown built-in form",
       "AddForm",
       {FSid, 0, Form("FP99", true), nullptr},
       Wire(UnknownBuiltInForm("FP99"))},
      {"document not uploaded",
       "AddPDFToSign",
       {FSid, 0, Doc("letter")},
       Wire(DocToSignNotFound((PatientFolder(0) / "letter").string()))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FFx.ErrorText(std::string("ContentManager.") + c.method, c.args), c.error);
  }
  // The patient's folder has no contents.xml after all the refusals.
  EXPECT_FALSE(stdfs::exists(PatientFolder(0) / "contents.xml")) << "refused calls change nothing";
}

TEST_F(ContentManagerTest, OneIdIsOneKindPerPatient) {
  // A form may be given again; the other kind of content may not take its id.
  EXPECT_EQ(FFx.Result("ContentManager.AddForm", {FSid, 0, Form("consent"), json::object()}),
            json::array());
  // Adding the same form a second time also succeeds with an empty result.
  EXPECT_EQ(FFx.Result("ContentManager.AddForm", {FSid, 0, Form("consent"), json::object()}),
            json::array());
  // A file at the content id's path means the upload is there, so the only thing left to refuse is
  // the id clash.
  test::WriteFile(PatientFolder(0) / "consent", "%PDF");
  EXPECT_EQ(FFx.ErrorText("ContentManager.AddPDFToSign", {FSid, 0, Doc("consent")}),
            Wire(ContentIdAlreadyTaken()));

  // The reverse order, and the same id for another patient.
  test::WriteFile(PatientFolder(1) / "consent", "%PDF");
  EXPECT_EQ(FFx.Result("ContentManager.AddPDFToSign", {FSid, 1, Doc("consent")}), json::array());
  // "CONSENT" clashes with "consent", so ids are compared without regard to letter case.
  EXPECT_EQ(FFx.ErrorText("ContentManager.AddForm", {FSid, 1, Form("CONSENT"), json::object()}),
            Wire(ContentIdAlreadyTaken()));
}

TEST_F(ContentManagerTest, AFormIsPublishedWithItsInitialValues) {
  // Sent as text: a repeated name is a second pair, not a replacement.
  const auto answer = FFx.Call("POST", "/scrivana/ContentManager.AddForm",
                               "[" + std::to_string(FSid) + ",0," + Form("consent").dump() +
                                   R"(,{"notes":"a","notes":"b"}])");
  EXPECT_EQ(answer.Body, R"({"result":[]})");
  const std::string contents = test::ReadFile(PatientFolder(0) / "contents.xml");
  // The stored values keep the posted text with both pairs.
  EXPECT_NE(contents.find(R"({"notes":"a","notes":"b"})"), std::string::npos) << contents;
  // A form posted with the document type of a document to sign is still a form.
  json fp17 = Form("FP17", true);
  fp17["docType"] = "dtSign";
  EXPECT_EQ(FFx.Result("ContentManager.AddForm", {FSid, 1, fp17, nullptr}), json::array());
  // The built-in FP17 form is written as a section of type fp17.
  EXPECT_NE(test::ReadFile(PatientFolder(1) / "contents.xml").find("<section type=\"fp17\""),
            std::string::npos);
  // "fp17" clashes with the form id "FP17".
  EXPECT_EQ(FFx.ErrorText("ContentManager.AddPDFToSign", {FSid, 1, Doc("fp17")}),
            Wire(ContentIdAlreadyTaken()));
  EXPECT_TRUE(stdfs::exists(PatientFolder(1) / "contents.xml"));
}

} // namespace
} // namespace scrivana
