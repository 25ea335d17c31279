/*
 * Tests how the content session manager attaches forms, documents to sign and signed PDFs to a
 * session's patients. Each attachment is checked in three places: the patient's contents.xml under
 * the session folder, the session record (FormDefs and each patient's Contents entries), and the
 * same files below devices/<device ID> when a device is bound. The fixture keeps a two-patient
 * session locked for each test, writes form definitions into exchange/FormDefs and PDFs into the
 * patient folders where the manager looks for them, and registers one fake built-in kind. Tests of
 * refused input snapshot the file tree and the stored record, then compare both afterwards.
 */
#include "builtin/built_in_forms_manager.h"
#include "builtin/cp_built_in_form_data.h"
#include "model/model_errors.h"
#include "platform/json/object_json.h"
#include "platform/xml/xml_document.h"
#include "session_test_fixture.h"
#include "sessions/content_session_manager.h"
#include "sessions/session_errors.h"

#include <atomic>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <thread>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A built-in kind that records how it was called and writes one section of its own.
class TFakeBuiltInForm : public TBuiltInForm {
public:
  static std::string ClassId() { return "FakeKind"; }
  std::string Id() const override { return ClassId(); }
  // Writes every argument it received as an attribute of one section, so a test can read back what
  // the manager passed: the count of initial values, the filled flag, the patient's Order and the
  // session's SID.
  void AddBuiltInFormToContentXML(pugi::xml_node ContentsNode, const TCPContentForm& ContentForm,
                                  TRawValuePairs* InitialValues, const TSQLContentSession& Session,
                                  const TPatient& Patient, bool ChangeFilledToTrue) override {
    pugi::xml_node section = ContentsNode.append_child("section");
    section.append_attribute("type").set_value("fakekind");
    section.append_attribute("id").set_value(ContentForm.id.c_str());
    // -1 marks a null value list, so it cannot be confused with an empty one, which writes 0.
    section.append_attribute("values").set_value(InitialValues ? InitialValues->Count() : -1);
    section.append_attribute("filled").set_value(ChangeFilledToTrue);
    section.append_attribute("patient").set_value(Patient.Order);
    section.append_attribute("session").set_value(Session.SID);
  }
  // Data fed to this kind is ignored; only the section it writes is under test.
  void FeedFrom(std::string_view, TFormDataExchange&) override {}
  TCPBuiltInFormDataClass GetDataClass() const override {
    return TCPBuiltInFormData::StaticClassInfo();
  }
};

// Every fixture calls this, but the lambda behind the static flag runs once per process, so the
// fake kind is registered only once, and static initialisation makes the first call thread-safe.
// The manager object is constructed before the registration and lives until program exit.
void EnsureBuiltInForms() {
  static TBuiltInFormsManager registry;
  static const bool registered = [] {
    TBuiltInFormsManager::RegisterForm(TBuiltInFormClass::Of<TFakeBuiltInForm>());
    return true;
  }();
  (void)registered;
}

// Two fields are Patient.* names that the manager fills from the patient (First0 and NHS0 for
// patient 0); notes is filled only from the caller's values. Tests compare the session's copy with
// this text byte for byte.
constexpr char DefinitionF1[] = R"(<form template="f1.rtm"><tab>
  <field name="Patient.firstName" type="text"/>
  <field name="Patient.NhsNumber" type="text"/>
  <field name="notes" type="text"/>
</tab></form>)";

pugi::xml_document LoadContents(const stdfs::path& file) {
  return xml::LoadFile(file);
}

// Answers the text of the single CDATA child of initial_values. The EXPECTs report any other shape
// without stopping the test, and the answer is then the first child's value, or empty when there
// is none.
std::string InitialValuesText(const pugi::xml_node& section) {
  const pugi::xml_node values = section.child("initial_values");
  EXPECT_EQ(values.first_child().type(), pugi::node_cdata);
  EXPECT_EQ(values.first_child(), values.last_child()) << "one CDATA section";
  return values.first_child().value();
}

class ContentPublicationTest : public TSessionTest {
protected:
  ContentPublicationTest() {
    EnsureBuiltInForms();
    // The manager copies definitions from here into the session folder when a form is attached. f2
    // has no Patient.* fields.
    FTemp.Write("exchange/FormDefs/f1.xml", DefinitionF1);
    FTemp.Write("exchange/FormDefs/f2.xml",
                "<form><tab><field name='x' type='text'/></tab></form>");
  }

  // There is no check here: indexes 0 and 1 are valid because the session was made with two
  // patients.
  TPatient& Patient(int index) { return *FSession.GetPatient(index); }
  stdfs::path SessionFolder() { return Manager().GetSessionFolder(FSession); }
  stdfs::path SessionContents(int patient = 0) {
    // Each patient has a folder named by its index below the session folder, and that folder holds
    // its contents.xml.
    return SessionFolder() / std::to_string(patient) / "contents.xml";
  }

  // builtIn chooses the built-in path, where the id names a registered kind rather than a
  // definition file.
  static TCPContentForm Form(std::string id, std::string displayName, bool builtIn = false) {
    TCPContentForm form;
    form.id = std::move(id);
    form.displayName = std::move(displayName);
    form.isBuiltIn = builtIn;
    return form;
  }

  // Writes the PDF where the manager looks for it, sessions/<session ID>/<patient>/<id>, with the
  // id in its text so copies can be told apart. The returned document has no signature boxes.
  TCPContentPDFToSign Document(std::string id, int patient = 0) {
    TCPContentPDFToSign document;
    document.docType = TCPDocumentType::dtSign;
    document.id = id;
    document.displayName = "Document " + id;
    FTemp.Write("sessions/" + std::to_string(FSession.ID) + "/" + std::to_string(patient) + "/" +
                    id,
                "%PDF-1.4 " + id);
    return document;
  }

  void AddForm(const TCPContentForm& form, TRawValuePairs* values, bool filled = false) {
    // Always attaches to patient 0 under the fixture's lock. The manager may add to values, as the
    // first test shows.
    Manager().AddContentForm(*FLocked, Patient(0), form, values, filled);
  }

  // A registered device bound to the session, with the session published for it.
  TSQLDevice BindDevice() {
    // The order matters: the device record is added first to get an ID, then the session is linked
    // to it and saved, and only then is the session published. This way devices/<device ID> starts
    // as a copy of the session's files.
    TSQLDevice device;
    device.name = "Tablet";
    device.SID = FSession.ID;
    device.ID = FStore->Add(TSQLDevice::TableName, device.ToRecord());
    FSession.Device = device.ID;
    EXPECT_TRUE(Manager().Update(*FLocked));
    Manager().Publish(*FLocked, device);
    return device;
  }

  // The fixture's session, held under its lock as long as the test runs (unless released).
  std::optional<TLockedSession> FLocked = NewLockedSessionWithPatients(2);
  TSQLContentSession& FSession = FLocked->Session();
};

// Worked case: values starts with one pair, and the manager adds the two Patient.* fields from the
// definition, so the caller's list ends with three. The CDATA holds notes first, then the patient
// fields in definition order. A form attached with filled false has no filled attribute at all,
// and with no device bound no devices folder is created.
TEST_F(ContentPublicationTest, AttachingAFormCopiesItsDefinitionAndPublishesItsSection) {
  TRawValuePairs values{{"notes", "first \"visit\"\nline two"}};
  AddForm(Form("f1", "A"), &values);

  // Attaching copies the definition from exchange/FormDefs into the session folder as f1.xml.
  EXPECT_EQ(ReadFile(SessionFolder() / "f1.xml"), DefinitionF1);
  const pugi::xml_document contents = LoadContents(SessionContents());
  const pugi::xml_node root = contents.document_element();
  EXPECT_STREQ(root.name(), "contents");
  ASSERT_EQ(std::distance(root.begin(), root.end()), 1);
  const pugi::xml_node section = root.child("section");
  EXPECT_STREQ(section.attribute("type").value(), "form");
  EXPECT_FALSE(section.attribute("filled"));
  EXPECT_STREQ(section.child_value("desc"), "A");
  EXPECT_STREQ(section.child("form").attribute("id").value(), "f1");
  // The quote and the newline in notes appear JSON-escaped inside the CDATA.
  EXPECT_EQ(InitialValuesText(section),
            R"({"notes":"first \"visit\"\nline two","Patient.firstName":"First0",)"
            R"("Patient.NhsNumber":"NHS0"})");
  EXPECT_EQ(values.Count(), 3u) << "the caller's list receives the patient values";

  const TSQLContentSession stored = Reread(FSession);
  EXPECT_THAT(stored.FormDefs, ElementsAre("f1"));
  ASSERT_EQ(stored.Patients[0].Contents.size(), 1u);
  // Each Contents entry is form:<id>= followed by the item as JSON, with its ClassName first.
  EXPECT_THAT(stored.Patients[0].Contents[0],
              StartsWith(R"(form:f1={"ClassName":"TCPContentForm","isBuiltIn":false,)"));
  EXPECT_TRUE(stored.Patients[1].Contents.empty());
  EXPECT_FALSE(stdfs::exists(FTemp / "devices"));
}

// The section keeps its place in contents.xml, so f1 stays before f2 while its desc changes to B.
// In the record, by contrast, the Contents entry for f1 moves to the end, and FormDefs lists f1
// only once.
TEST_F(ContentPublicationTest, AttachingAgainRewritesTheSectionInPlace) {
  TRawValuePairs values;
  AddForm(Form("f1", "A"), &values);
  AddForm(Form("f2", "X"), &values);
  AddForm(Form("f1", "B"), &values);

  const pugi::xml_document contents = LoadContents(SessionContents());
  std::vector<std::string> sections;
  for (const pugi::xml_node section : contents.document_element().children("section"))
    sections.push_back(std::string(section.child("form").attribute("id").value()) + ":" +
                       section.child_value("desc"));
  EXPECT_THAT(sections, ElementsAre("f1:B", "f2:X"));

  const TSQLContentSession stored = Reread(FSession);
  EXPECT_THAT(stored.FormDefs, ElementsAre("f1", "f2"));
  ASSERT_EQ(stored.Patients[0].Contents.size(), 2u);
  EXPECT_THAT(stored.Patients[0].Contents[0], StartsWith("form:f2="));
  EXPECT_THAT(stored.Patients[0].Contents[1], StartsWith("form:f1="));
}

// The device copy of contents.xml must match the session's byte for byte, not only in meaning.
TEST_F(ContentPublicationTest, ABoundDeviceGetsTheDefinitionAndTheSameSection) {
  const TSQLDevice device = BindDevice();
  TRawValuePairs values{{"notes", "n"}};
  AddForm(Form("f1", "A"), &values);

  const stdfs::path deviceFolder = FTemp / "devices" / std::to_string(device.ID);
  EXPECT_EQ(ReadFile(deviceFolder / "f1.xml"), DefinitionF1);
  EXPECT_EQ(ReadFile(deviceFolder / "0" / "contents.xml"), ReadFile(SessionContents()));
}

// Passing nullptr reads the values back from the section already written. The plain values are
// kept, and the Patient.* fields are taken afresh from the patient and from the definition now in
// the session folder: firstName becomes Renamed, NhsNumber is dropped along with its field, and
// lastName, which the definition never had, is absent too.
TEST_F(ContentPublicationTest, RewritingWithoutValuesKeepsStoredPairsAndRefreshesPatientFields) {
  TRawValuePairs values{{"notes", "kept"}, {"Patient.lastName", "stale"}};
  AddForm(Form("f1", "A"), &values);

  // The patient's name changes, and the session's definition no longer has the NHS number.
  TExactPatientDetailsUK details;
  details.firstName = "Renamed";
  Patient(0).SetDetails(details);
  // Written into the session folder rather than exchange, so the rewrite must read the session's
  // own copy of the definition.
  FTemp.Write("sessions/" + std::to_string(FSession.ID) + "/f1.xml",
              "<form><tab><field name='Patient.firstName' type='text'/></tab></form>");
  Manager().AddContentFormToPatient(*FLocked, Patient(0), Form("f1", "A"), nullptr, false);

  const pugi::xml_document contents = LoadContents(SessionContents());
  EXPECT_EQ(InitialValuesText(contents.document_element().child("section")),
            R"({"notes":"kept","Patient.firstName":"Renamed"})");
}

// The second call passes false, and the third passes nullptr values with false. The attribute
// written by the first call stays true through both.
TEST_F(ContentPublicationTest, FilledIsSetOnceAndNeverCleared) {
  TRawValuePairs values;
  AddForm(Form("f1", "A"), &values, true);
  AddForm(Form("f1", "A"), &values, false);
  Manager().AddContentFormToPatient(*FLocked, Patient(0), Form("f1", "A"), nullptr, false);
  const pugi::xml_document contents = LoadContents(SessionContents());
  EXPECT_STREQ(contents.document_element().child("section").attribute("filled").value(), "true");
}

// The two locale IDs differ in decimal separator: the first writes 12.5 and 0.25, the second 12,5
// and 0,25. Whole numbers and the exponent form 1E-7 read the same in both.
TEST_F(ContentPublicationTest, ADocumentToSignListsItsBoxesWithLocalPlacementNumbers) {
  struct TCase {
    std::int32_t localeId;
    std::vector<std::string> placement; // top, left, width, height of the first box
  };
  const TCase cases[] = {{2057, {"12.5", "100", "0.25", "1E-7"}},
                         {1031, {"12,5", "100", "0,25", "1E-7"}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.localeId);
    // Each case makes a fresh manager with that locale. Attaching abc again replaces the earlier
    // case's section, so the first section is the one just written.
    MakeManager(0, c.localeId);
    TCPContentPDFToSign document = Document("abc");
    // Each box is page, left, top, width, height, title, required. In the first box, 100 is left
    // and 12.5 is top, so the placement reads top 12.5, left 100. The second box gives top 2, left
    // 1, width 3, height 4.
    document.SignatureBoxes = {{2, 100, 12.5, 0.25, 1e-7, "Patient", true},
                               {3, 1, 2, 3, 4, "Witness", false}};
    Manager().AddContentPDFTOSign(*FLocked, Patient(0), document, false);

    const pugi::xml_document contents = LoadContents(SessionContents());
    const pugi::xml_node section = contents.document_element().child("section");
    EXPECT_STREQ(section.attribute("type").value(), "doctosign");
    EXPECT_STREQ(section.child_value("desc"), "Document abc");
    EXPECT_STREQ(section.child("doctosign").attribute("id").value(), "abc");
    std::vector<std::string> signatures;
    for (const pugi::xml_node signature :
         section.child("doctosign").child("signatures").children()) {
      EXPECT_STREQ(signature.name(), "signature");
      const pugi::xml_node placement = signature.child("PDFSettings").child("placement");
      EXPECT_EQ(std::distance(signature.begin(), signature.end()), 1);
      signatures.push_back(
          std::string(signature.attribute("name").value()) + " " +
          signature.attribute("title").value() + " " + signature.attribute("page").value() + " " +
          signature.attribute("required").value() + " " + placement.attribute("top").value() + " " +
          placement.attribute("left").value() + " " + placement.attribute("width").value() + " " +
          placement.attribute("height").value());
    }
    const std::vector<std::string>& p = c.placement;
    // Boxes are named by the document id followed by their index, so abc0 and abc1.
    EXPECT_THAT(signatures,
                ElementsAre("abc0 Patient 2 true " + p[0] + " " + p[1] + " " + p[2] + " " + p[3],
                            "abc1 Witness 3 false 2 1 3 4"));
  }
}

// Two boxes are attached, one is dropped, and the document is signed and attached again with
// filled true. The section ends with one signature and a filled attribute, and the signed PDF is
// saved as abc_signed.pdf beside the upload.
TEST_F(ContentPublicationTest, ResigningReplacesTheBoxesAndMarksTheDocumentFilled) {
  TCPContentPDFToSign document = Document("abc");
  document.SignatureBoxes = {{1, 0, 0, 1, 1, "One", true}, {1, 0, 0, 1, 1, "Two", true}};
  Manager().AddContentPDFTOSign(*FLocked, Patient(0), document, false);
  document.SignatureBoxes.pop_back();
  // Signing sets Signed on the caller's document, and the attach that follows then stores it.
  Manager().AddSignedPDFToDocToSign(*FLocked, 0, "%PDF signed", document);
  EXPECT_TRUE(document.Signed);
  Manager().AddContentPDFTOSign(*FLocked, Patient(0), document, true);

  EXPECT_EQ(ReadFile(SessionFolder() / "0" / "abc_signed.pdf"), "%PDF signed");
  const pugi::xml_document contents = LoadContents(SessionContents());
  const pugi::xml_node root = contents.document_element();
  EXPECT_EQ(std::distance(root.begin(), root.end()), 1);
  const pugi::xml_node signatures = root.child("section").child("doctosign").child("signatures");
  EXPECT_EQ(std::distance(signatures.begin(), signatures.end()), 1);
  EXPECT_STREQ(root.child("section").attribute("filled").value(), "true");
  const std::unique_ptr<TCPContentPDFToSign> stored =
      Reread(FSession).Patients[0].GetContentDocToSign("ABC");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->Signed);
}

// Patient 1's document and contents land in folder 1 of the device copy, mirroring the session's
// layout.
TEST_F(ContentPublicationTest, ABoundDeviceGetsTheDocumentAndItsSection) {
  const TSQLDevice device = BindDevice();
  Manager().AddContentPDFTOSign(*FLocked, Patient(1), Document("doc", 1), false);
  const stdfs::path deviceFolder = FTemp / "devices" / std::to_string(device.ID);
  EXPECT_EQ(ReadFile(deviceFolder / "1" / "doc"), "%PDF-1.4 doc");
  EXPECT_EQ(ReadFile(deviceFolder / "1" / "contents.xml"), ReadFile(SessionContents(1)));
}

// Marking a document signed publishes it again; its device copy is written again only when the
// upload changed since it was made (a new upload of the same size included).
TEST_F(ContentPublicationTest, TheDeviceCopyOfADocumentIsWrittenAgainOnlyAfterANewUpload) {
  // The unchanged document keeps the copy's write time. The new upload, %PDF-1.4 new, has the same
  // twelve bytes as %PDF-1.4 doc, so only its newer write time can tell the manager that it
  // changed.
  const TSQLDevice device = BindDevice();
  const TCPContentPDFToSign document = Document("doc", 1);
  Manager().AddContentPDFTOSign(*FLocked, Patient(1), document, false);
  const stdfs::path copy = FTemp / "devices" / std::to_string(device.ID) / "1" / "doc";
  const stdfs::path upload = SessionFolder() / "1" / "doc";
  const auto written = stdfs::last_write_time(copy);

  Manager().AddContentPDFTOSign(*FLocked, Patient(1), document, true);
  EXPECT_EQ(stdfs::last_write_time(copy), written) << "the unchanged document was copied again";

  WriteFile(upload, "%PDF-1.4 new"); // as long as the first upload
  // Setting the time to exactly one second past the copy's keeps the check independent of the file
  // system's clock resolution.
  stdfs::last_write_time(upload, written + std::chrono::seconds(1));
  Manager().AddContentPDFTOSign(*FLocked, Patient(1), document, true);
  EXPECT_EQ(ReadFile(copy), "%PDF-1.4 new");
}

// Each refusal leaves the files and the stored record as they were.
TEST_F(ContentPublicationTest, RefusedAttachmentsChangeNothing) {
  // Worked messages: a missing document names sessions/<ID>/0/never-uploaded, and an empty form id
  // names exchange/FormDefs/.xml. An empty document id names the patient folder itself with a
  // trailing separator, because appending an empty path element adds one.
  TCPContentPDFToSign missingDocument;
  missingDocument.id = "never-uploaded";
  const std::string missingDocumentPath = (SessionFolder() / "0" / "never-uploaded").string();
  const std::string missingDefinitionPath = (FTemp / "exchange/FormDefs/nodef.xml").string();
  TCPContentPDFToSign unnamedDocument;
  const std::string patientFolderPath = (SessionFolder() / "0" / "").string();
  struct TCase {
    std::string name;
    std::function<void()> attach;
    std::string className;
    std::string message;
  };
  const TCase cases[] = {
      {"document not uploaded",
       [&] { Manager().AddContentPDFTOSign(*FLocked, Patient(0), missingDocument, false); },
       "DocToSignNotFound", "Unable to find the document to be signed " + missingDocumentPath},
      {"definition missing",
       [&] {
         TRawValuePairs values;
         AddForm(Form("nodef", "A"), &values);
       },
       "FormDefinitionNotFound", "Unable to find form definition " + missingDefinitionPath},
      // Fixed: empty ids failed as InvalidContentFileName; they are simply not there.
      {"empty form id",
       [&] {
         TRawValuePairs values;
         AddForm(Form("", "A"), &values);
       },
       "FormDefinitionNotFound",
       "Unable to find form definition " + (FTemp / "exchange/FormDefs/.xml").string()},
      {"empty document id",
       [&] { Manager().AddContentPDFTOSign(*FLocked, Patient(0), unnamedDocument, false); },
       "DocToSignNotFound", "Unable to find the document to be signed " + patientFolderPath},
      {"built-in form not registered",
       [&] {
         TRawValuePairs values;
         AddForm(Form("xyz", "A", true), &values);
       },
       "UnknownBuiltInForm", "Unknown built in form \"xyz\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto treeBefore = Tree();
    const json::TJson recordBefore = Reread(FSession).ToRecord();
    // A call that returns counts as a failure. An exception of another type escapes the loop and
    // fails the test.
    try {
      c.attach();
      ADD_FAILURE() << "accepted";
    } catch (const EServiceError& e) {
      EXPECT_EQ(e.ClassName(), c.className);
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(Tree(), treeBefore);
    EXPECT_EQ(Reread(FSession).ToRecord(), recordBefore);
  }
}

// The id FAKEKIND is matched to the kind registered as FakeKind. In both copies the section is the
// fake's own, showing it got one value, filled true and this session's SID. Built-in forms copy no
// definition and add nothing to FormDefs, yet their record entry is still kept.
TEST_F(ContentPublicationTest, BuiltInFormsWriteTheirOwnSectionIntoBothCopies) {
  const TSQLDevice device = BindDevice();
  TRawValuePairs values{{"a", "1"}};
  AddForm(Form("FAKEKIND", "Claim", true), &values, true);

  for (const stdfs::path& file :
       {SessionContents(), FTemp / "devices" / std::to_string(device.ID) / "0" / "contents.xml"}) {
    SCOPED_TRACE(file);
    const pugi::xml_document contents = LoadContents(file);
    const pugi::xml_node section = contents.document_element().child("section");
    EXPECT_STREQ(section.attribute("type").value(), "fakekind");
    EXPECT_STREQ(section.attribute("id").value(), "FAKEKIND");
    EXPECT_STREQ(section.attribute("values").value(), "1");
    EXPECT_STREQ(section.attribute("filled").value(), "true");
    EXPECT_EQ(section.attribute("session").as_uint(), FSession.SID);
  }
  EXPECT_FALSE(stdfs::exists(SessionFolder() / "FAKEKIND.xml"));
  const TSQLContentSession stored = Reread(FSession);
  EXPECT_TRUE(stored.FormDefs.empty());
  EXPECT_THAT(stored.Patients[0].Contents, ElementsAre(StartsWith("form:FAKEKIND=")));
}

// A contents.xml with another root is neither rewritten nor replaced, yet both attachments still
// reach the record.
TEST_F(ContentPublicationTest, AFileWhoseRootIsNotContentsIsLeftAlone) {
  FTemp.Write("sessions/" + std::to_string(FSession.ID) + "/0/contents.xml", "<other/>");
  TRawValuePairs values;
  AddForm(Form("f1", "A"), &values);
  Manager().AddContentPDFTOSign(*FLocked, Patient(0), Document("doc"), false);
  EXPECT_EQ(ReadFile(SessionContents()), "<other/>");
  EXPECT_EQ(Reread(FSession).Patients[0].Contents.size(), 2u);
}

// The stored values are replaced with a number where text is expected. Rewriting from them throws
// EPlainError, and the file keeps its bytes.
TEST_F(ContentPublicationTest, UnreadableStoredValuesFailAndLeaveTheFile) {
  TRawValuePairs values;
  AddForm(Form("f1", "A"), &values);
  pugi::xml_document contents = LoadContents(SessionContents());
  xml::SetCData(contents.document_element().child("section").child("initial_values"),
                R"({"notes":1})");
  xml::SaveFile(contents, SessionContents());
  const std::string before = ReadFile(SessionContents());

  EXPECT_THROW(
      Manager().AddContentFormToPatient(*FLocked, Patient(0), Form("f1", "A"), nullptr, false),
      EPlainError);
  EXPECT_EQ(ReadFile(SessionContents()), before);
}

// A section that was never given values (here: one a tablet's copy lost) is written afresh.
TEST_F(ContentPublicationTest, ASectionWithoutStoredValuesStartsFromNone) {
  // Patient 1 has no section yet and nullptr is passed, so only the patient's own fields appear.
  // The definition is put in the session folder directly because no attach copied it there.
  FTemp.Write("sessions/" + std::to_string(FSession.ID) + "/f1.xml", DefinitionF1);
  Manager().AddContentFormToPatient(*FLocked, Patient(1), Form("f1", "A"), nullptr, false);
  const pugi::xml_document contents = LoadContents(SessionContents(1));
  EXPECT_EQ(InitialValuesText(contents.document_element().child("section")),
            R"({"Patient.firstName":"First1","Patient.NhsNumber":"NHS1"})");
}

// The form is attached before binding, so the first Publish copies it. The device folder then gets
// a stray file, the session loses f1.xml, and a document is added for patient 1. Publishing again
// must remove both the stray file and the device's f1.xml so that the two trees are equal.
// Deleting the device contents afterwards removes only the device folder.
TEST_F(ContentPublicationTest, PublishMakesTheDeviceFolderAnExactCopy) {
  TRawValuePairs values;
  AddForm(Form("f1", "A"), &values);
  const TSQLDevice device = BindDevice();
  const stdfs::path deviceFolder = FTemp / "devices" / std::to_string(device.ID);
  FTemp.Write("devices/" + std::to_string(device.ID) + "/0/stale.pdf", "old");
  stdfs::remove(SessionFolder() / "f1.xml");
  Manager().AddContentPDFTOSign(*FLocked, Patient(1), Document("doc", 1), false);

  Manager().Publish(*FLocked, device);
  // Everything below the session's folder and below the device's folder, by relative path.
  auto below = [this](const stdfs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& [path, content] : Tree()) {
      // Paths outside folder come out starting with .., and the folder itself comes out empty;
      // both are skipped.
      const stdfs::path relative = (FTemp / path).lexically_relative(folder);
      if (!relative.empty() && *relative.begin() != "..")
        files[relative.string()] = content;
    }
    return files;
  };
  const std::map<std::string, std::string> sessionFiles = below(SessionFolder());
  const std::map<std::string, std::string> deviceFiles = below(deviceFolder);
  // Without this, two empty trees would also compare equal.
  EXPECT_GE(sessionFiles.size(), 5u);
  EXPECT_EQ(deviceFiles, sessionFiles);
  EXPECT_FALSE(stdfs::exists(deviceFolder / "0" / "stale.pdf"));
  EXPECT_TRUE(stdfs::exists(deviceFolder / "1" / "doc"));

  Manager().DeleteDeviceContents(device);
  EXPECT_FALSE(stdfs::exists(deviceFolder));
  EXPECT_TRUE(stdfs::is_directory(SessionFolder()));
}

// The form keeps its sign parameters through the record, and F1 finds f1. The misses are: doc,
// which is a document and not a form; an unknown id; patient indexes past the end and below zero,
// which answer null instead of throwing; an entry whose JSON does not parse; and an entry stored
// under form: whose ClassName is a document.
TEST_F(ContentPublicationTest, StoredFormsAreFoundByIdIgnoringCase) {
  TRawValuePairs values;
  TCPContentForm form = Form("f1", "A");
  TCPSignParameters parameters;
  parameters.template_ = "custom.rtm";
  form.SetSignParams(parameters);
  AddForm(form, &values);
  Manager().AddContentPDFTOSign(*FLocked, Patient(0), Document("doc"), false);
  Patient(1).AddValue("form:broken", "{not json");
  Patient(1).AddValue("form:other", R"({"ClassName":"TCPContentPDFToSign","id":"other"})");

  const std::unique_ptr<TCPContentForm> found = Manager().GetContentForm(FSession, 0, "F1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "f1");
  EXPECT_EQ(found->displayName, "A");
  ASSERT_TRUE(found->signParams);
  EXPECT_EQ(found->signParams->template_, "custom.rtm");

  struct TCase {
    std::int32_t patient;
    std::string_view id;
  };
  const TCase missing[] = {{0, "doc"}, {0, "nothing"}, {2, "f1"},
                           {-1, "f1"}, {1, "broken"},  {1, "other"}};
  for (const TCase& c : missing) {
    SCOPED_TRACE(std::string(c.id) + " of " + std::to_string(c.patient));
    EXPECT_FALSE(Manager().GetContentForm(FSession, c.patient, c.id));
  }
}

TEST_F(ContentPublicationTest, ASignedFormPDFIsStoredUnderTheItemName) {
  stdfs::create_directories(SessionFolder() / "1");
  TFormDataExchange& item = *Patient(1).GetForm("CONSENT", true);
  // The content has a NUL inside, so the string is built with its length, 11, to keep the bytes
  // after it. The file is named after the item: CONSENT.pdf.
  Manager().AddSignedPDFToForm(*FLocked, 1, std::string("%PDF\0binary", 11), item);
  const stdfs::path expected = SessionFolder() / "1" / "CONSENT.pdf";
  EXPECT_EQ(ReadFile(expected), std::string("%PDF\0binary", 11));
  // The record names the file, not its place: it reads the same wherever the files are kept.
  EXPECT_EQ(item.SignedPDF, "CONSENT.pdf");

  // Index 2 is past the session's two patients.
  EXPECT_THROW(Manager().AddSignedPDFToForm(*FLocked, 2, "x", item), InvalidPatientIndexException);
}

// Every id that becomes a file name is refused when it would name anything but one file in its
// own folder; a file placed where the escape would lead shows that the rule refused it.
TEST_F(ContentPublicationTest, IdsThatWouldLeaveTheirFolderAreRefusedAndWriteNothing) {
  // With a device bound, the tree compared below also takes in the device copy.
  const TSQLDevice device = BindDevice();
  // From the patient folder sessions/<ID>/0, three .. steps reach the temporary folder itself,
  // where outside.pdf is planted. From exchange/FormDefs, ../escaped.xml reaches
  // exchange/escaped.xml. 0/contents would read the planted FormDefs/0/contents.xml and, as a
  // session file name, land on patient 0's contents.xml. x/y names the planted nested file.
  FTemp.Write("exchange/escaped.xml", DefinitionF1);
  FTemp.Write("exchange/FormDefs/0/contents.xml", DefinitionF1);
  FTemp.Write("outside.pdf", "outside");
  FTemp.Write("sessions/" + std::to_string(FSession.ID) + "/0/x/y", "nested");
  struct TCase {
    std::string name;
    std::function<void()> run;
  };
  TRawValuePairs values;
  TFormDataExchange item;
  item.Name = "../../../outside";
  TCPContentPDFToSign document;
  const TCase cases[] = {
      {"form id up to the exchange folder", [&] { AddForm(Form("../escaped", "A"), &values); }},
      {"form id onto a publication file", [&] { AddForm(Form("0/contents", "A"), &values); }},
      {"form id written again without the record",
       [&] {
         Manager().AddContentFormToPatient(*FLocked, Patient(0), Form("../../x", "A"), &values,
                                           false);
       }},
      {"document id up and out",
       [&] {
         document.id = "../../../outside.pdf";
         Manager().AddContentPDFTOSign(*FLocked, Patient(0), document, false);
       }},
      {"document id into a sub-folder",
       [&] {
         document.id = "x/y";
         Manager().AddContentPDFTOSign(*FLocked, Patient(0), document, false);
       }},
      {"form item name", [&] { Manager().AddSignedPDFToForm(*FLocked, 0, "evil", item); }},
      {"signed document id",
       [&] {
         document.id = "../../../outside";
         Manager().AddSignedPDFToDocToSign(*FLocked, 0, "evil", document);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto treeBefore = Tree();
    const json::TJson recordBefore = Reread(FSession).ToRecord();
    EXPECT_THROW(c.run(), InvalidContentFileName);
    EXPECT_EQ(Tree(), treeBefore);
    EXPECT_EQ(Reread(FSession).ToRecord(), recordBefore);
  }
  // Refusals also leave the caller's objects as they were: no signed file name on the item and no
  // Signed flag on the document.
  EXPECT_EQ(item.SignedPDF, "");
  EXPECT_FALSE(document.Signed);
  (void)device;
}

// Attachments, signed documents and signed forms of one session from several threads, each with
// a manager of its own and each holding the session's lock for its read-change-write: afterwards
// every section, record change and signed file is there.
TEST_F(ContentPublicationTest, ConcurrentAttachmentsAndSignedPDFsOfOneSessionLoseNothing) {
  const TSQLDevice device = BindDevice();
  const std::uint32_t sid = FSession.SID;
  const stdfs::path sessionFolder = SessionFolder();
  constexpr int ThreadCount = 4;
  constexpr int RoundsPerThread = 5;
  auto name = [](const char* kind, int t, int i) {
    return std::string(kind) + std::to_string(t) + "_" + std::to_string(i);
  };
  for (int t = 0; t < ThreadCount; ++t)
    for (int i = 0; i < RoundsPerThread; ++i) {
      // All definitions and uploads are written before the lock is released, since Document reads
      // FSession.ID.
      FTemp.Write("exchange/FormDefs/" + name("form", t, i) + ".xml", DefinitionF1);
      Document(name("doc", t, i));
    }

  // From here the fixture holds no lock, and the four threads contend for it.
  FLocked.reset(); // the threads take the lock themselves
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < ThreadCount; ++t)
    threads.emplace_back([&, t] {
      // Each thread builds its own manager over the shared store and settings; the session lock is
      // what the threads share.
      TContentSessionManager manager(*FStore, FSettings);
      auto locked = [&] {
        // An empty answer throws, and the catch below counts that as a failure.
        std::optional<TLockedSession> session = manager.TryLockSession(sid);
        if (!session)
          throw std::runtime_error("session lost");
        return std::move(*session);
      };
      try {
        for (int i = 0; i < RoundsPerThread; ++i) {
          {
            TLockedSession session = locked();
            TRawValuePairs values{{"notes", name("n", t, i)}};
            manager.AddContentForm(session, *session.Session().GetPatient(0),
                                   Form(name("form", t, i), "F"), &values, false);
          }
          TCPContentPDFToSign document;
          document.docType = TCPDocumentType::dtSign;
          document.id = name("doc", t, i);
          document.SignatureBoxes = {{1, 1, 1, 1, 1, "Sign", true}};
          {
            TLockedSession session = locked();
            manager.AddContentPDFTOSign(session, *session.Session().GetPatient(0), document, false);
          }
          {
            // Signing and re-attaching with filled true run under one lock, as one change.
            TLockedSession session = locked();
            manager.AddSignedPDFToDocToSign(session, 0, "%PDF " + document.id, document);
            manager.AddContentPDFTOSign(session, *session.Session().GetPatient(0), document, true);
          }
          {
            TLockedSession session = locked();
            TFormDataExchange& item =
                *session.Session().GetPatient(0)->GetForm(name("form", t, i), true);
            manager.AddSignedPDFToForm(session, 0, "%PDF " + item.Name, item);
            // Update saves the session with the item's new SignedPDF, and a false answer counts as
            // a failure.
            if (!manager.Update(session))
              ++failures;
          }
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  // Expected totals: 4 threads times 5 rounds give 20 forms and 20 filled documents in each
  // contents.xml and 20 FormDefs. There are 40 Contents entries, one form and one document per
  // round.
  ASSERT_EQ(failures, 0);

  const TSQLContentSession stored = Reread(sid);
  const TPatient& patient = stored.Patients[0];
  for (const stdfs::path& file :
       {sessionFolder / "0" / "contents.xml",
        FTemp / "devices" / std::to_string(device.ID) / "0" / "contents.xml"}) {
    SCOPED_TRACE(file);
    const pugi::xml_document contents = LoadContents(file);
    std::set<std::string> forms, signedDocuments;
    for (const pugi::xml_node section : contents.document_element().children("section")) {
      if (section.child("form"))
        forms.insert(section.child("form").attribute("id").value());
      if (section.child("doctosign") && section.attribute("filled"))
        signedDocuments.insert(section.child("doctosign").attribute("id").value());
    }
    EXPECT_EQ(forms.size(), std::size_t(ThreadCount * RoundsPerThread));
    EXPECT_EQ(signedDocuments.size(), std::size_t(ThreadCount * RoundsPerThread));
  }
  EXPECT_EQ(patient.Contents.size(), std::size_t(2 * ThreadCount * RoundsPerThread));
  EXPECT_EQ(stored.FormDefs.size(), std::size_t(ThreadCount * RoundsPerThread));
  for (int t = 0; t < ThreadCount; ++t)
    for (int i = 0; i < RoundsPerThread; ++i) {
      SCOPED_TRACE(name("", t, i));
      const std::unique_ptr<TCPContentPDFToSign> document =
          patient.GetContentDocToSign(name("doc", t, i));
      ASSERT_TRUE(document);
      EXPECT_TRUE(document->Signed);
      EXPECT_EQ(ReadFile(sessionFolder / "0" / (name("doc", t, i) + "_signed.pdf")),
                "%PDF " + name("doc", t, i));
      const TFormDataExchange* item =
          const_cast<TPatient&>(patient).GetForm(name("form", t, i), false);
      ASSERT_TRUE(item);
      // The item's SignedPDF holds only the file name, so it is joined to patient 0's folder.
      EXPECT_EQ(ReadFile(sessionFolder / "0" / item->SignedPDF), "%PDF " + name("form", t, i));
    }
}

} // namespace
} // namespace scrivana::test
