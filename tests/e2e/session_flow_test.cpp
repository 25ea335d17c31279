/*
 * Drives whole session flows through the service's REST and method-call endpoints. These flows
 * pair devices, create sessions, add forms, bind a device, post form data, unbind and delete. Each
 * flow checks both the answers and the stored files, using the fixture's store helpers, so the
 * same test runs on the file store and on PostgreSQL. SessionFlowTest sends a method call as a
 * POST of a JSON argument array to "/scrivana/<Class.method>" and unpacks "result" or "ErrorText".
 * Later tests check that refused input changes nothing, that parallel posts and pairings keep
 * state consistent, that a record written by a client cannot name a file for the service to
 * return, and that wrong pairing passes lock a device.
 */
#include "service_fixture.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <thread>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;

// Two device GUIDs; the second one is registered in some tests and used as an unbound device in
// others.
const std::string KGuid = "{0B6B4D2E-6A1F-4C3B-9D2E-7F1A2B3C4D5E}";
const std::string KOtherGuid = "{1C7C5E3F-7B20-4D4C-8E3F-801B3C4D5E6F}";

// A form definition with two boolean fields, one of them flagged triggerAlert, and a text field
// tied to the patient's first name; tests post values to these field names.
constexpr char KConsentDefinition[] = R"(<form template="consent.rtm">
  <tab>
    <field name="consent" type="boolean" title="I consent"/>
    <field name="smoker" type="boolean" triggerAlert="true"/>
  </tab>
  <tab>
    <field name="Patient.firstName" type="text" title="First name"/>
  </tab>
</form>)";

// The section of the content with that id in a patient's contents.xml.
pugi::xml_node Section(const pugi::xml_document& doc, const char* kind, const std::string& id) {
  // The id and kind are passed as XPath variables, not pasted into the expression, so an id with
  // quotes or slashes cannot change the query. The query picks a section of that type that has a
  // child element with that id; when there is none, the result is a null node, which callers test
  // with ASSERT_TRUE.
  pugi::xpath_variable_set vars;
  vars.add("id", pugi::xpath_type_string)->set(id.c_str());
  vars.add("kind", pugi::xpath_type_string)->set(kind);
  return doc.select_node("/contents/section[@type=$kind][*/@id=$id]", &vars).node();
}

json InitialValues(pugi::xml_node section) {
  // Parses the text of the first initial_values element under the section; if it is missing,
  // child_value gives an empty string and json::parse throws.
  return json::parse(std::string(section.select_node(".//initial_values").node().child_value()));
}

class SessionFlowTest : public TServiceTest {
protected:
  // Taking the client as a parameter lets each thread use its own connection; the arguments go as
  // one JSON array body.
  THttpAnswer Call(THttpTestClient& client, const std::string& path, const json& args) {
    return client.Post("/scrivana/" + path, args.dump());
  }
  THttpAnswer Call(const std::string& path, const json& args) { return Call(Client(), path, args); }

  // The "result" array of a call that must succeed.
  json Result(const std::string& path, const json& args) {
    const THttpAnswer answer = Call(path, args);
    EXPECT_EQ(answer.Status, 200) << path << ": " << answer.Body;
    // On a failed status it returns an empty json, so the caller's comparison fails with the body
    // already logged, instead of reading "result" from an error body.
    if (answer.Status != 200)
      return json();
    return json::parse(answer.Body).at("result");
  }

  // The "ErrorText" of a call that must fail with status.
  std::string Error(const std::string& path, const json& args, int status = 500) {
    const THttpAnswer answer = Call(path, args);
    EXPECT_EQ(answer.Status, status) << path << ": " << answer.Body;
    // value() gives an empty string when the body has no ErrorText, but a body that is not JSON
    // still makes parse throw.
    return json::parse(answer.Body).value("ErrorText", "");
  }

  // Registers a device as a tablet does; answers its store ID.
  std::int64_t RegisterDevice(const std::string& guid, std::uint32_t pass) {
    // The pairingPass sent here is the pass DeviceManager.Pair checks later; the 201 answer
    // carries the new record's numeric ID.
    const THttpAnswer answer = Client().Post("/scrivana/device", json{{"GUID", guid},
                                                                      {"name", "Tablet"},
                                                                      {"description", "front desk"},
                                                                      {"pairingPass", pass}}
                                                                     .dump());
    EXPECT_EQ(answer.Status, 201) << answer.Body;
    return json::parse(answer.Body).at("ID").get<std::int64_t>();
  }

  json Device(std::int64_t id) {
    return json::parse(Client().Get("/scrivana/device/" + std::to_string(id)).Body);
  }

  std::uint32_t CreateSession() {
    const json site = {{"Provider", "Dr Grey"}, {"PracticeName", "Smile Dental"}};
    // Two patients with different detail classes and national numbers, so GetData can be checked
    // by patient index: 0 is the first patient, 1 the second.
    const json patients = json::array({{{"ClassName", "TExactPatientDetailsUK"},
                                        {"firstName", "Ann"},
                                        {"lastName", "Lee"},
                                        {"Id", "P-1"},
                                        {"NhsNumber", "943 476 5919"}},
                                       {{"ClassName", "TExactPatientDetailsNZ"},
                                        {"firstName", "Bob"},
                                        {"lastName", "Ray"},
                                        {"Id", "P-2"},
                                        {"NhiNumber", "ZAC5361"}}});
    const json sid = Result("SessionManager.create", {site, patients});
    // A failed create yields 0, which callers reject with ASSERT_NE.
    return sid.is_array() ? sid[0].get<std::uint32_t>() : 0;
  }

  void UploadDefinition(const std::string& id, const std::string& xml) {
    // Stored under the FORM kind with the given id, the id that AddForm and PutData later use.
    ASSERT_EQ(Client().Send("PUT", "/scrivana/definitionFile/FORM/" + id, xml).Status, 201);
  }

  static json Form(const std::string& id, bool builtIn) {
    return {{"ClassName", "TCPContentForm"},
            {"id", id},
            {"displayName", id + " form"},
            {"mediaType", "application/xml"},
            {"isBuiltIn", builtIn}};
  }

  // A patient's contents.xml as the session or the device keeps it.
  void LoadContents(pugi::xml_document& contents, TFileArea area, std::int64_t owner, int patient) {
    // Each patient's contents are kept as "<patient index>/contents.xml" among the owner's files.
    const std::optional<std::string> file =
        StoredFile(area, owner, std::to_string(patient) + "/contents.xml");
    ASSERT_TRUE(file.has_value());
    // An ASSERT in a helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_TRUE(contents.load_string(file->c_str()));
  }
};

TEST_F(SessionFlowTest, DeviceManagerPairsARegisteredDevice) {
  Start();
  const std::int64_t id = RegisterDevice(KGuid, 4711);
  // An unknown GUID maps to ID 0. Pairing takes only the registered pass, and once the device is
  // paired to app-1 it refuses another instance, with the right pass or with no pass.
  EXPECT_EQ(Result("DeviceManager.IntegerId", {KGuid}), json::array({id}));
  EXPECT_EQ(Result("DeviceManager.IntegerId", {KOtherGuid}), json::array({0}));
  EXPECT_EQ(Result("DeviceManager.Pair", {KGuid, 4712, "app-1"}), json::array({false}));
  EXPECT_EQ(Result("DeviceManager.Pair", {KGuid, 4711, "app-1"}), json::array({true}));
  EXPECT_EQ(Result("DeviceManager.Pair", {KGuid, 4711, "app-2"}), json::array({false}));
  EXPECT_EQ(Result("DeviceManager.PairNoPass", {KGuid, "app-2"}), json::array({false}));
  EXPECT_EQ(Result("DeviceManager.getInstanceGUID", {"app-1"}), json::array({KGuid}));
  // Query arguments reach the same methods.
  const THttpAnswer byQuery = Client().Get("/scrivana/DeviceManager/IntegerId?DeviceId=" + KGuid);
  // The GET form with a query argument answers the same JSON as the POST form; the two are
  // compared as dumped text.
  EXPECT_EQ(byQuery.Body, json({{"result", {id}}}).dump());

  const std::int64_t other = RegisterDevice(KOtherGuid, 9);
  // This device has never been paired, so PairNoPass succeeds and records the instance; after that
  // even its right pass is refused.
  EXPECT_EQ(Result("DeviceManager.PairNoPass", {KOtherGuid, "app-3"}), json::array({true}));
  EXPECT_EQ(Device(other).at("InstanceId"), "app-3");
  EXPECT_EQ(Result("DeviceManager.Pair", {KOtherGuid, 9, "app-4"}), json::array({false}));
  Stop();
}

TEST_F(SessionFlowTest, TheWholeLifeOfASession) {
  Start();
  const std::int64_t deviceId = RegisterDevice(KGuid, 1234);
  ASSERT_EQ(Result("DeviceManager.Pair", {KGuid, 1234, "tablet-app"}), json::array({true}));
  UploadDefinition("consent", KConsentDefinition);

  const std::uint32_t sid = CreateSession();
  ASSERT_NE(sid, 0u);
  // Creating a session stores nothing; files appear only once content is added.
  EXPECT_TRUE(AreaEmpty(TFileArea::Session)) << "a new session has no folder and no files";

  EXPECT_EQ(Result("ContentManager.AddForm", {sid, 0, Form("consent", false), json::object()}),
            json::array());
  EXPECT_EQ(Result("ContentManager.AddForm", {sid, 0, Form("FP17", true), nullptr}), json::array());
  // OnlyOwner works only from here on, because the added forms gave the session its first files.
  const std::int64_t session = OnlyOwner(TFileArea::Session);
  // Adding a form copies its uploaded definition into the session's files as "<id>.xml".
  EXPECT_EQ(StoredFile(TFileArea::Session, session, "consent.xml"), KConsentDefinition);

  EXPECT_EQ(Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  ASSERT_TRUE(OwnerStored(TFileArea::Device, deviceId));
  // Binding publishes a full copy: the device's files equal the session's files, name for name and
  // byte for byte.
  EXPECT_EQ(StoredFiles(TFileArea::Device, deviceId), StoredFiles(TFileArea::Session, session));
  EXPECT_EQ(Result("SessionManager.GetSession", {KGuid}), json::array({sid}));
  EXPECT_EQ(Result("SessionManager.Patients", {KGuid}),
            json::array({json::array({"Ann Lee", "Bob Ray"})}));
  // A bound device is not available; after the unbind below it is available again.
  EXPECT_EQ(Device(deviceId).at("available"), false);

  // The tablet posts the consent form with a changed patient field.
  EXPECT_EQ(Result("SessionManager.PutData",
                   {KGuid, 0, "consent", {{"consent", "1"}, {"Patient.firstName", "Anna"}}}),
            json::array({json::array()}));
  // The same checks run on the session's copy and on the device's copy, showing that one post
  // updated both.
  for (const auto [area, owner] :
       {std::pair(TFileArea::Session, session), std::pair(TFileArea::Device, deviceId)}) {
    SCOPED_TRACE(area == TFileArea::Session ? "session" : "device");
    pugi::xml_document contents;
    ASSERT_NO_FATAL_FAILURE(LoadContents(contents, area, owner, 0));
    const pugi::xml_node consent = Section(contents, "form", "consent");
    ASSERT_TRUE(consent);
    // The posted "1" comes back as "true" for the boolean field, and the section is marked filled.
    EXPECT_STREQ(consent.attribute("filled").value(), "true");
    const json values = InitialValues(consent);
    EXPECT_EQ(values.at("consent"), "true");
    EXPECT_EQ(values.at("Patient.firstName"), "Anna");
    // The built-in form was written again with the patient's new name.
    const pugi::xml_node fp17 = contents.select_node("/contents/section[@type='fp17']").node();
    ASSERT_TRUE(fp17);
    // Changing Patient.firstName in one form also rewrites the built-in form's patient_forename.
    EXPECT_EQ(InitialValues(fp17).at("patient_forename"), "Anna");
  }
  // After the post the two copies still match exactly.
  EXPECT_EQ(StoredFiles(TFileArea::Device, deviceId), StoredFiles(TFileArea::Session, session));

  // Rejected values come back as messages and publish nothing.
  const std::optional<std::string> published =
      StoredFile(TFileArea::Device, deviceId, "0/contents.xml");
  ASSERT_TRUE(published.has_value());
  // A value for a field the definition lacks comes back as a message, and the device's
  // contents.xml stays as it was before.
  EXPECT_EQ(Result("SessionManager.PutData", {KGuid, 0, "consent", {{"colour", "red"}}}),
            json::array({json::array({"colour not found in form definition."})}));
  EXPECT_EQ(StoredFile(TFileArea::Device, deviceId, "0/contents.xml"), published);

  // GetData answers one entry per patient in creation order; the second patient had no form, so
  // its Forms list is empty.
  const json data = Result("SessionManager.GetData", {sid});
  ASSERT_EQ(data.size(), 1u);
  ASSERT_EQ(data[0].size(), 2u);
  EXPECT_EQ(data[0][0].at("PatientData").at("firstName"), "Anna");
  EXPECT_EQ(data[0][0].at("PatientData").at("NhsNumber"), "943 476 5919");
  EXPECT_EQ(data[0][1].at("PatientData").at("NhiNumber"), "ZAC5361");
  ASSERT_EQ(data[0][0].at("Forms").size(), 1u);
  EXPECT_EQ(data[0][0].at("Forms")[0].at("Name"), "consent");
  EXPECT_EQ(data[0][0].at("Forms")[0].at("Data").at("consent"), "true");
  EXPECT_EQ(data[0][1].at("Forms"), json::array());

  EXPECT_EQ(Result("SessionManager.UnBindDevice", {KGuid}), json::array({true}));
  // Unbinding removes every file of the device.
  EXPECT_FALSE(OwnerStored(TFileArea::Device, deviceId));
  EXPECT_EQ(Device(deviceId).at("available"), true);
  EXPECT_EQ(Result("SessionManager.delete", {sid}), json::array({true}));
  EXPECT_FALSE(OwnerStored(TFileArea::Session, session));
  // After the delete the session ID is refused in calls, and a second delete answers false instead
  // of failing.
  EXPECT_EQ(Error("SessionManager.GetData", {sid}),
            "Exception InvalidSessionException: Invalid session");
  EXPECT_EQ(Result("SessionManager.delete", {sid}), json::array({false}));
  Stop();
}

TEST_F(SessionFlowTest, DeletingABoundSessionFreesTheDevice) {
  Start();
  const std::int64_t deviceId = RegisterDevice(KGuid, 1);
  const std::uint32_t sid = CreateSession();
  UploadDefinition("consent", KConsentDefinition);
  Result("ContentManager.AddForm", {sid, 1, Form("consent", false), json::object()});
  ASSERT_EQ(Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  // The form was added for patient 1, so the published file is under "1/".
  ASSERT_TRUE(StoredFile(TFileArea::Device, deviceId, "1/contents.xml").has_value());
  EXPECT_EQ(Result("SessionManager.delete", {sid}), json::array({true}));
  // Deleting a bound session removes both copies and sets the device's SID to 0, so GetSession
  // then reports that the device has no session.
  EXPECT_FALSE(OwnerStored(TFileArea::Device, deviceId));
  EXPECT_TRUE(AreaEmpty(TFileArea::Session));
  EXPECT_EQ(Device(deviceId).at("SID"), 0);
  EXPECT_EQ(Error("SessionManager.GetSession", {KGuid}),
            "Exception DeviceWithNoSessionBoundException: Device not bound to any session.");
  // The device binds to a new session again.
  const std::uint32_t next = CreateSession();
  // The freed device can be bound to a new session.
  EXPECT_EQ(Result("SessionManager.BindDevice", {next, KGuid}), json::array({true}));
  Stop();
}

TEST_F(SessionFlowTest, BadInputGetsAnErrorAndChangesNothing) {
  Start();
  RegisterDevice(KGuid, 1);
  const std::uint32_t sid = CreateSession();
  UploadDefinition("consent", KConsentDefinition);
  Result("ContentManager.AddForm", {sid, 0, Form("consent", false), json::object()});
  ASSERT_EQ(Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  // Ids that stay in the folder are ordinary ids of forms without a definition.
  for (const std::string id : {"..", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Result("SessionManager.PutData", {KGuid, 0, id, {{"consent", "1"}}}),
              json::array({json::array({"Unable to find a form definition for " + id})}));
  }
  // Snapshots every session file and every record, taken after the accepted calls, so the test can
  // show the calls below change neither.
  const auto before = StoredFiles(TFileArea::Session);
  ASSERT_FALSE(before.empty());
  // Every record, as the store files hold them or, on PostgreSQL, as the record REST lists them.
  const auto storeFiles = [this] {
    if (OnPostgreSQL())
      return Client().Get("/scrivana/device").Body + Client().Get("/scrivana/contentsession").Body;
    // On the file store the records are the store file plus its journal, and their text must be
    // the same afterwards.
    return FApp.Read("scrivana.json") + FApp.Read("scrivana.json.journal");
  };
  const std::string store = storeFiles();

  // A form id that would leave the session folder loads nothing and stores nothing.
  for (const std::string id : {"../consent", "/etc/hosts", "0/contents"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Result("SessionManager.PutData", {KGuid, 0, id, {{"consent", "1"}}}),
              json::array({json::array({"Unable to find a form definition for " + id})}));
  }
  // Each of these calls has an argument of the wrong type or a missing one, an unknown or wrong
  // detail class, a negative session, or a malformed content item; each must get status 400 with
  // an ErrorText.
  const struct {
    const char* path;
    json args;
  } refused[] = {
      {"SessionManager.PutData", {KGuid, 0, "consent", {{"consent", 1}}}},
      {"SessionManager.PutData", {KGuid, 0, "consent", json::array()}},
      {"SessionManager.PutData", {KGuid, "0", "consent", json::object()}},
      {"SessionManager.PutData", {KGuid, 0, "consent"}},
      {"SessionManager.create", {json::object(), {{{"ClassName", "TNoSuchDetails"}}}}},
      {"SessionManager.create", {json::object(), {{{"ClassName", "TCPContentForm"}}}}},
      {"SessionManager.create", {json::object(), {{{"firstName", "NoClass"}}}}},
      {"SessionManager.create", {json::object(), {1}}},
      {"SessionManager.BindDevice", {-1, KGuid}},
      {"ContentManager.AddForm", {sid, 0, json::array(), json::object()}},
      {"ContentManager.AddForm", {sid, 0, {{"id", 5}}, json::object()}},
      {"ContentManager.AddPDFToSign", {sid, 0, Form("x", false), 1}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path + (" " + c.args.dump()));
    const THttpAnswer answer = Call(c.path, c.args);
    EXPECT_EQ(answer.Status, 400) << answer.Body;
    EXPECT_TRUE(json::parse(answer.Body).contains("ErrorText"));
  }
  // A well-typed but negative patient index, and a device with no session, are refused with status
  // 500 and named exception texts, not 400.
  EXPECT_EQ(Error("SessionManager.PutData", {KGuid, -1, "consent", json::object()}),
            "Exception InvalidPatientIndexException: Invalid patient index");
  EXPECT_EQ(Error("SessionManager.PutData", {KOtherGuid, 0, "consent", json::object()}),
            "Exception DeviceWithNoSessionBoundException: Device not bound to any session.");
  // Neither the session files nor the records changed through any of the refused calls.
  EXPECT_EQ(StoredFiles(TFileArea::Session), before);
  EXPECT_EQ(storeFiles(), store);
  Stop();
}

// Fixed: an empty content id failed with an error kind of its own ("InvalidContentFileName");
// it names no definition and no uploaded document, and is answered as any other missing one.
TEST_F(SessionFlowTest, AnEmptyContentIdIsAMissingDefinitionOrDocument) {
  Start();
  const std::uint32_t sid = CreateSession();
  // The session record's ID is its store ID, which is part of the expected location of its patient
  // files.
  const json session = json::parse(Client().Get("/scrivana/contentsession").Body).at(0);
  const stdfs::path app = stdfs::weakly_canonical(FApp.Path());
  // With an empty id, the definition path ends in "FormDefs/.xml".
  EXPECT_EQ(Error("ContentManager.AddForm", {sid, 0, Form("", false), json::object()}),
            "Exception FormDefinitionNotFound: Unable to find form definition " +
                (app / "exchange" / "FormDefs" / ".xml").string());
  const json document = {{"ClassName", "TCPContentPDFToSign"}, {"id", ""}, {"displayName", "L"}};
  // Where the patient's files are: the folder, or the session's files in the database.
  const std::string id = std::to_string(session.at("ID").get<int>());
  const std::string patientFiles =
      OnPostgreSQL() ? "session " + id + ": 1/" : (app / "sessions" / id / "1" / "").string();
  EXPECT_EQ(Error("ContentManager.AddPDFToSign", {sid, 1, document}),
            "Exception DocToSignNotFound: Unable to find the document to be signed " +
                patientFiles);
  // The accepted twin: once its definition is there, the empty id is a form like any other.
  FApp.Write("exchange/FormDefs/.xml", KConsentDefinition);
  EXPECT_EQ(Result("ContentManager.AddForm", {sid, 0, Form("", false), json::object()}),
            json::array());
  Stop();
}

TEST_F(SessionFlowTest, ParallelPostsToFormsOfOnePatientLoseNothing) {
  Start();
  const std::int64_t deviceId = RegisterDevice(KGuid, 1);
  const std::uint32_t sid = CreateSession();
  // Twelve forms of one patient, each posted by its own thread over its own connection, all
  // updating the same patient's contents.xml at the same time.
  constexpr int KForms = 12;
  for (int i = 0; i < KForms; ++i) {
    const std::string id = "form" + std::to_string(i);
    UploadDefinition(id, KConsentDefinition);
    Result("ContentManager.AddForm", {sid, 0, Form(id, false), json::object()});
  }
  ASSERT_EQ(Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));

  std::atomic<int> accepted = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < KForms; ++i) {
    threads.emplace_back([&, i] {
      THttpTestClient client(FPort);
      const std::string id = "form" + std::to_string(i);
      const THttpAnswer answer = Call(client, "SessionManager.PutData",
                                      {KGuid, 0, id, {{"consent", "1"}, {"smoker", "yes"}}});
      // Only a 200 whose whole body is {"result":[[]]}, an empty message list, counts as accepted.
      if (answer.Status == 200 && json::parse(answer.Body) == json{{"result", {json::array()}}})
        ++accepted;
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Every post was accepted, and the checks below find all twelve forms, each once and with its
  // values, so no concurrent write lost another.
  EXPECT_EQ(accepted.load(), KForms);

  const json forms = Result("SessionManager.GetData", {sid})[0][0].at("Forms");
  ASSERT_EQ(forms.size(), static_cast<std::size_t>(KForms));
  std::vector<std::string> names;
  for (const json& form : forms) {
    names.push_back(form.at("Name"));
    EXPECT_EQ(form.at("Data").at("consent"), "true");
    // The "yes" posted to the triggerAlert field shows up in TriggerAlerts as "true".
    EXPECT_EQ(form.at("TriggerAlerts").at("smoker"), "true");
  }
  std::sort(names.begin(), names.end());
  // Once the names are sorted, having no two equal neighbours means each form appears only once.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // Every form's publication shows it filled, the session's and the device's.
  for (const auto [area, owner] : {std::pair(TFileArea::Session, OnlyOwner(TFileArea::Session)),
                                   std::pair(TFileArea::Device, deviceId)}) {
    SCOPED_TRACE(area == TFileArea::Session ? "session" : "device");
    pugi::xml_document contents;
    ASSERT_NO_FATAL_FAILURE(LoadContents(contents, area, owner, 0));
    // Every form is marked filled in both the session's and the device's contents.xml.
    for (int i = 0; i < KForms; ++i)
      EXPECT_STREQ(
          Section(contents, "form", "form" + std::to_string(i)).attribute("filled").value(), "true")
          << i;
  }
  Stop();
}

TEST_F(SessionFlowTest, ParallelPairingsWithTheRightPassSucceedOnce) {
  Start();
  const std::int64_t id = RegisterDevice(KGuid, 777);
  // Sixteen threads pair at the same time with the right pass and different instance names.
  constexpr int KCalls = 16;
  std::atomic<int> paired = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < KCalls; ++i) {
    threads.emplace_back([&, i] {
      THttpTestClient client(FPort);
      const THttpAnswer answer =
          Call(client, "DeviceManager.Pair", {KGuid, 777, "app-" + std::to_string(i)});
      if (answer.Status == 200 && json::parse(answer.Body).at("result")[0] == true)
        ++paired;
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Exactly one pairing may win.
  EXPECT_EQ(paired.load(), 1);
  // The stored InstanceId starts with "app-", so it is one of the racing instances.
  EXPECT_EQ(Device(id).at("InstanceId").get<std::string>().rfind("app-", 0), 0u);
  // The device stays paired after the race, so a later right pass is refused.
  EXPECT_EQ(Result("DeviceManager.Pair", {KGuid, 777, "late"}), json::array({false}));
  Stop();
}

} // namespace
} // namespace scrivana::test

namespace scrivana::test {
namespace {

// Uses the same helpers as SessionFlowTest, grouped apart for tests of input that a client
// controls.
class TrustBoundaryTest : public SessionFlowTest {};

// A record written by a client names no file: the signed PDF a form item names is the service's
// own, and a name that leads out of the patient's folder is never read.
TEST_F(TrustBoundaryTest, ARecordWrittenByAClientCannotMakeTheServiceAnswerAnyFile) {
  // A file the service must not hand out, placed at the root of the application folder.
  FApp.Write("scrivana.pfx", "the practice's signing key");
  Start();
  RegisterDevice(KGuid, 1234);
  ASSERT_EQ(Result("DeviceManager.Pair", {KGuid, 1234, "tablet-app"}), json::array({true}));
  UploadDefinition("consent", KConsentDefinition);
  const std::uint32_t sid = CreateSession();
  ASSERT_EQ(Result("ContentManager.AddForm", {sid, 0, Form("consent", false), json::object()}),
            json::array());
  ASSERT_EQ(Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  ASSERT_EQ(Result("SessionManager.PutData", {KGuid, 0, "consent", {{"consent", "1"}}}),
            json::array({json::array()}));

  const json sessions = json::parse(Client().Get("/scrivana/contentsession").Body);
  ASSERT_EQ(sessions.size(), 1u);
  const std::string url = "/scrivana/contentsession/" + sessions[0].at("ID").dump();
  // An absolute system path, an absolute path to the key file, and a relative path that climbs out
  // of the patient's folder.
  for (const std::string& name : {std::string("/etc/hostname"), (FApp / "scrivana.pfx").string(),
                                  std::string("../../../scrivana.pfx")}) {
    SCOPED_TRACE(name);
    // The session record is sent back whole, without its ID, with only the first form's SignedPDF
    // replaced.
    json record = sessions[0];
    record.erase("ID");
    record.at("Patients")[0].at("Forms")[0]["SignedPDF"] = name;
    ASSERT_EQ(Client().Send("PUT", url, record.dump()).Status, 200);
    // The PUT succeeds, yet SignedPDF reads back empty: the name the client wrote is not kept.
    EXPECT_EQ(json::parse(Client().Get(url).Body).at("Patients")[0].at("Forms")[0].at("SignedPDF"),
              "")
        << "the stored value stays";
    // Both GetSignedPDF routes, by session and by device, must fail with UnableToFindSignedFormPDF
    // instead of answering with a file.
    for (const json& call : {json{"SessionManager.GetSignedPDF", {sid, 0, "consent"}},
                             json{"FormManager.GetSignedPDF", {KGuid, 0, "consent"}}}) {
      const THttpAnswer answer = Call(call[0].get<std::string>(), call[1]);
      EXPECT_EQ(answer.Status, 500) << answer.Body;
      EXPECT_NE(answer.Body.find("UnableToFindSignedFormPDF"), std::string::npos) << answer.Body;
    }
  }
  // A posted session names no signed PDF either.
  json posted = sessions[0];
  posted.erase("ID");
  posted.at("Patients")[0].at("Forms")[0]["SignedPDF"] = "/etc/hostname";
  // A new session created by POST also stores an empty SignedPDF.
  const THttpAnswer added = Client().Post("/scrivana/contentsession", posted.dump());
  ASSERT_EQ(added.Status, 201) << added.Body;
  const json stored = json::parse(
      Client().Get("/scrivana/contentsession/" + json::parse(added.Body).at("ID").dump()).Body);
  EXPECT_EQ(stored.at("Patients")[0].at("Forms")[0].at("SignedPDF"), "");
  Stop();
}

TEST_F(TrustBoundaryTest, FiveWrongPairingPassesLockTheDeviceWhateverThePass) {
  Start();
  RegisterDevice(KGuid, 424242);
  RegisterDevice(KOtherGuid, 515151);
  // Five wrong passes in a row on the same device.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Result("DeviceManager.Pair", {KGuid, 100000 + i, "app"}), json::array({false}));
  // The registered pass is refused once five wrong passes have been given.
  EXPECT_EQ(Result("DeviceManager.Pair", {KGuid, 424242, "app"}), json::array({false}))
      << "the right pass is refused while the device is locked";
  // The lock is reported on stderr with the device's GUID and the count.
  EXPECT_NE(FService->Stderr().find(KGuid + ": 5 wrong pairing passes"), std::string::npos)
      << FService->Stderr();
  // Another device is not touched, and four wrong passes do not lock.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Result("DeviceManager.Pair", {KOtherGuid, 100000 + i, "app"}), json::array({false}));
  // Four wrong passes leave the other device unlocked, so its right pass still pairs.
  EXPECT_EQ(Result("DeviceManager.Pair", {KOtherGuid, 515151, "app"}), json::array({true}));
  Stop();
}

} // namespace
} // namespace scrivana::test
