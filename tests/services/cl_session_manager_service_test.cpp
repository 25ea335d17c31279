/*
 * Tests SessionManager through the service fixture. It covers creating sessions, binding and
 * unbinding devices, calls that name a device, PutData, GetSignedPDF and delete, and concurrent
 * calls. The free helpers Create, AddConsentForm and SessionRecord take the fixture as an
 * argument. Table tests that need a new fixture per case can call them directly, while
 * SessionManagerTest forwards to them with its own FFx. Binding publishes a session's patient
 * contents under the publication folder, in a folder named by the device's store id. The tests
 * check that the session record's Device and the device record's SID point at each other.
 */
#include "model/model_errors.h"
#include "service_fixture.h"
#include "support/temp_folder.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace scrivana {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;

const std::string KGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
const std::string KOtherGuid = "{11111111-2222-3333-4444-555555555555}";
const std::string KUnknownGuid = "{99999999-2222-3333-4444-555555555555}";

// Expected error texts in the "Exception <class>: <message>" form that ErrorText returns.
const std::string KBoundDevice =
    "Exception AlreadyBoundDeviceException: Device already bound to a session.";
const std::string KBoundSession =
    "Exception AlreadyBoundSessionException: Session already bound to a device.";
const std::string KNoSession =
    "Exception DeviceWithNoSessionBoundException: Device not bound to any session.";
const std::string KInvalidSession = "Exception InvalidSessionException: Invalid session";
const std::string KInvalidIndex = "Exception InvalidPatientIndexException: Invalid patient index";

// A boolean field and two Patient fields, text and short. PutData values are checked against these
// fields, so an unknown name or a non-numeric short is refused.
constexpr char KDefinition[] = R"(<form><tab>
  <field name="consent" type="boolean"/>
  <field name="Patient.firstName" type="text"/>
  <field name="Patient.gender" type="short"/>
</tab></form>)";

// Patient i gets UK details when i is even and NZ details when i is odd, with the Id "P<i>". The
// first entry of the result is the new SID.
std::uint32_t Create(test::TServiceFixture& fx, int patients = 2) {
  json list = json::array();
  const char* names[][2] = {{"Ann", "Lee"}, {"Bob", "Ray"}, {"Cy", "Moe"}};
  for (int i = 0; i < patients; ++i)
    list.push_back({{"ClassName", i % 2 ? "TExactPatientDetailsNZ" : "TExactPatientDetailsUK"},
                    {"firstName", names[i][0]},
                    {"lastName", names[i][1]},
                    {"Id", "P" + std::to_string(i)}});
  return fx.Result("SessionManager.create", {{{"Provider", "Dr Grey"}}, list})[0];
}

void AddConsentForm(test::TServiceFixture& fx, std::uint32_t sid, int patient) {
  // Written again on each call, so the definition exists whichever fixture is passed. The form is
  // added with no initial values.
  test::WriteFile(fx.FormDefsFolder() / "consent.xml", KDefinition);
  fx.Result("ContentManager.AddForm",
            {sid, patient, {{"id", "consent"}, {"isBuiltIn", false}}, json::object()});
}

// The stored record with its store ID as "ID"; null when there is none.
json SessionRecord(test::TServiceFixture& fx, std::uint32_t sid) {
  for (const auto& record : fx.Store().List("ContentSession"))
    if (record.Fields.at("SID") == sid) {
      // Dumping and parsing turns the record's fields into a plain json object that can then take
      // the extra "ID" key.
      json fields = json::parse(record.Fields.dump());
      fields["ID"] = record.Id;
      return fields;
    }
  // A null json, which callers test with is_null.
  return json();
}

class SessionManagerTest : public ::testing::Test {
protected:
  std::uint32_t Create(int patients = 2) { return scrivana::Create(FFx, patients); }
  void AddConsentForm(std::uint32_t sid, int patient) {
    scrivana::AddConsentForm(FFx, sid, patient);
  }
  json SessionRecord(std::uint32_t sid) { return scrivana::SessionRecord(FFx, sid); }

  test::TServiceFixture FFx;
};

TEST_F(SessionManagerTest, CreateKeepsTheDetailsInOrderAndMakesNoFolder) {
  const std::uint32_t sid = Create();
  EXPECT_NE(sid, 0u);
  // Creating a session makes no folder under the sessions folder.
  EXPECT_TRUE(stdfs::is_empty(FFx.SessionsFolder()));
  const json data = FFx.Result("SessionManager.GetData", {sid});
  ASSERT_EQ(data[0].size(), 2u);
  EXPECT_EQ(data[0][0].at("PatientData").at("firstName"), "Ann");
  // UK details carry NhsNumber and NZ details carry NhiNumber, so GetData keeps each patient's
  // class as well as their order.
  EXPECT_TRUE(data[0][0].at("PatientData").contains("NhsNumber"));
  EXPECT_EQ(data[0][1].at("PatientData").at("lastName"), "Ray");
  EXPECT_TRUE(data[0][1].at("PatientData").contains("NhiNumber"));
  // No patients is a session too.
  const std::uint32_t empty =
      FFx.Result("SessionManager.create", {json::object(), json::array()})[0];
  EXPECT_EQ(FFx.Result("SessionManager.GetData", {empty}), json::array({json::array()}));
}

TEST_F(SessionManagerTest, BindingStateTable) {
  // The device's state before the call: free, bound to the session under test, or bound to the
  // other session.
  enum TStart { Available, BoundHere, BoundElsewhere };
  struct TCase {
    const char* name;
    TStart device;
    bool sessionHasOtherDevice;
    const char* method;
    json result; // null: the call fails with error
    std::string error;
    bool boundAfter; // the device is bound to the session afterwards
  };
  const TCase cases[] = {
      {"bind free to free", Available, false, "BindDevice", true, "", true},
      {"bind again", BoundHere, false, "BindDevice", nullptr, KBoundDevice, true},
      {"bind bound elsewhere", BoundElsewhere, false, "BindDevice", nullptr, KBoundDevice, false},
      {"bind to taken session", Available, true, "BindDevice", nullptr, KBoundSession, false},
      {"unbind bound", BoundHere, false, "UnBindDevice", true, "", false},
      {"unbind available", Available, false, "UnBindDevice", nullptr, KNoSession, false},
  };
  // Every case gets a new fixture with two devices and two sessions. The consent form on patient 0
  // gives a binding something to publish.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TServiceFixture fx;
    const auto device = fx.AddDevice(KGuid, 1);
    fx.AddDevice(KOtherGuid, 1);
    const std::uint32_t sid = scrivana::Create(fx);
    const std::uint32_t elsewhere = scrivana::Create(fx);
    scrivana::AddConsentForm(fx, sid, 0);
    if (c.device == BoundHere) {
      ASSERT_EQ(fx.Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
    }
    if (c.device == BoundElsewhere) {
      ASSERT_EQ(fx.Result("SessionManager.BindDevice", {elsewhere, KGuid}), json::array({true}));
    }
    if (c.sessionHasOtherDevice) {
      ASSERT_EQ(fx.Result("SessionManager.BindDevice", {sid, KOtherGuid}), json::array({true}));
    }
    const json before = scrivana::SessionRecord(fx, sid);

    // BindDevice takes the SID and the GUID, while UnBindDevice takes only the GUID.
    const json args = std::string(c.method) == "BindDevice" ? json{sid, KGuid} : json{KGuid};
    if (c.result.is_null()) {
      EXPECT_EQ(fx.ErrorText(std::string("SessionManager.") + c.method, args), c.error);
      // A refused call must leave the session record exactly as it was.
      EXPECT_EQ(scrivana::SessionRecord(fx, sid), before) << "a refused call changes nothing";
    } else {
      EXPECT_EQ(fx.Result(std::string("SessionManager.") + c.method, args),
                json::array({c.result}));
    }
    const json session = scrivana::SessionRecord(fx, sid);
    const json deviceRecord = json(fx.DeviceRecord(device));
    const stdfs::path deviceFolder = fx.PublicationFolder() / std::to_string(device);
    if (c.boundAfter) {
      EXPECT_EQ(deviceRecord.at("SID"), session.at("ID"));
      EXPECT_EQ(session.at("Device"), device);
      // Once bound, patient 0's contents are published under the device's folder.
      EXPECT_TRUE(stdfs::exists(deviceFolder / "0" / "contents.xml"));
    } else {
      EXPECT_NE(deviceRecord.at("SID"), session.at("ID"));
      EXPECT_NE(session.at("Device"), device);
      // The device is still bound to the other session, so its folder is not checked.
      if (c.device != BoundElsewhere) {
        EXPECT_FALSE(stdfs::exists(deviceFolder));
      }
    }
  }
}

TEST_F(SessionManagerTest, CallsByDeviceFailureTable) {
  FFx.AddDevice(KGuid, 1);
  const std::uint32_t sid = Create();
  struct TCase {
    const char* method;
    json args;
    json result;
    std::string error;
  };
  // Unknown SIDs or GUIDs get plain false, an empty list or 0. A known device with no session gets
  // KNoSession, and indexes outside 0 to 1 get KInvalidIndex.
  const TCase cases[] = {
      {"BindDevice", {sid + 1, KGuid}, false, ""},
      {"BindDevice", {sid, KUnknownGuid}, false, ""},
      {"UnBindDevice", {KUnknownGuid}, false, ""},
      {"Patients", {KUnknownGuid}, json::array(), ""},
      {"GetSession", {KUnknownGuid}, 0, ""},
      {"delete", {sid + 1}, false, ""},
      {"Patients", {KGuid}, nullptr, KNoSession},
      {"GetSession", {KGuid}, nullptr, KNoSession},
      {"PutData", {KUnknownGuid, 0, "consent", json::object()}, nullptr, KNoSession},
      {"PutData", {KGuid, 0, "consent", json::object()}, nullptr, KInvalidIndex},
      {"GetData", {sid + 1}, nullptr, KInvalidSession},
      {"GetSignedPDF", {sid + 1, 0, "consent"}, nullptr, KInvalidSession},
      {"GetSignedPDF", {sid, 2, "consent"}, nullptr, KInvalidIndex},
      {"GetSignedPDF", {sid, -1, "consent"}, nullptr, KInvalidIndex},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + c.args.dump());
    const std::string path = std::string("SessionManager.") + c.method;
    if (c.result.is_null())
      EXPECT_EQ(FFx.ErrorText(path, c.args), c.error);
    else
      EXPECT_EQ(FFx.Result(path, c.args), json::array({c.result}));
  }
  ASSERT_EQ(FFx.Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  // Once bound, Patients gives each patient's first and last name joined by a space, in creation
  // order.
  EXPECT_EQ(FFx.Result("SessionManager.Patients", {KGuid}),
            json::array({json::array({"Ann Lee", "Bob Ray"})}));
  EXPECT_EQ(FFx.Result("SessionManager.GetSession", {KGuid}), json::array({sid}));
  EXPECT_EQ(FFx.ErrorText("SessionManager.PutData", {KGuid, 2, "consent", json::object()}),
            KInvalidIndex);
  EXPECT_EQ(FFx.Result("SessionManager.UnBindDevice", {KGuid}), json::array({true}));
  // A second unbind fails because the first one freed the device.
  EXPECT_EQ(FFx.ErrorText("SessionManager.UnBindDevice", {KGuid}), KNoSession);
}

TEST_F(SessionManagerTest, DeleteOfABoundSessionFreesTheDevice) {
  const auto device = FFx.AddDevice(KGuid, 1);
  const std::uint32_t sid = Create();
  AddConsentForm(sid, 1);
  ASSERT_EQ(FFx.Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  EXPECT_EQ(FFx.Result("SessionManager.delete", {sid}), json::array({true}));
  // Deleting frees the device, removes its published folder, the session's folder and its record.
  // A second delete answers false.
  EXPECT_EQ(FFx.DeviceRecord(device).at("SID"), 0);
  EXPECT_FALSE(stdfs::exists(FFx.PublicationFolder() / std::to_string(device)));
  EXPECT_TRUE(stdfs::is_empty(FFx.SessionsFolder()));
  EXPECT_TRUE(SessionRecord(sid).is_null());
  EXPECT_EQ(FFx.Result("SessionManager.delete", {sid}), json::array({false}));
}

TEST_F(SessionManagerTest, RejectedDataStillStoresTheItemAndAcceptedPatientFields) {
  FFx.AddDevice(KGuid, 1);
  const std::uint32_t sid = Create();
  AddConsentForm(sid, 0);
  ASSERT_EQ(FFx.Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  const stdfs::path published = FFx.PublicationFolder() /
                                std::to_string(SessionRecord(sid).at("Device").get<int>()) / "0" /
                                "contents.xml";
  const std::string before = test::ReadFile(published);
  // An unknown field name comes back as a message. The item and the accepted patient field are
  // still stored, as GetData shows.
  EXPECT_EQ(FFx.Result("SessionManager.PutData",
                       {KGuid, 0, "consent", {{"Patient.firstName", "Zoe"}, {"nope", "1"}}}),
            json::array({json::array({"nope not found in form definition."})}));
  EXPECT_EQ(test::ReadFile(published), before) << "rejected data publishes nothing";
  const json patient = FFx.Result("SessionManager.GetData", {sid})[0][0];
  EXPECT_EQ(patient.at("PatientData").at("firstName"), "Zoe");
  EXPECT_EQ(patient.at("Forms")[0].at("Name"), "consent");

  // A value the property cannot take stores nothing of the post.
  const json storedBefore = SessionRecord(sid);
  // "x" cannot be a short, so the call fails with a plain Exception class, and even the valid
  // consent value is not stored.
  EXPECT_EQ(FFx.ErrorText("SessionManager.PutData",
                          {KGuid, 0, "consent", {{"consent", "1"}, {"Patient.gender", "x"}}})
                .rfind("Exception Exception: ", 0),
            0u);
  EXPECT_EQ(SessionRecord(sid), storedBefore);

  // A form whose definition was never copied: one message, an empty item.
  EXPECT_EQ(FFx.Result("SessionManager.PutData", {KGuid, 0, "other", {{"consent", "1"}}}),
            json::array({json::array({"Unable to find a form definition for other"})}));
}

TEST_F(SessionManagerTest, OtherFormsShowChangedPatientDetailsAndKeepTheirValues) {
  FFx.AddDevice(KGuid, 1);
  const std::uint32_t sid = Create();
  AddConsentForm(sid, 0);
  test::WriteFile(FFx.FormDefsFolder() / "intake.xml", KDefinition);
  FFx.Result("ContentManager.AddForm",
             {sid, 0, {{"id", "intake"}, {"isBuiltIn", false}}, {{"note", "kept"}}});
  ASSERT_EQ(FFx.Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  const auto intakeValues = [&](const stdfs::path& folder) {
    const std::string text = test::ReadFile(folder / "0" / "contents.xml");
    const std::size_t at = text.find("<form id=\"intake\"");
    // The 9 skips the "<![CDATA[" marker, so the substring is the JSON of the intake form's values
    // up to "]]>".
    const std::size_t start = text.find("<![CDATA[", at) + 9;
    return json::parse(text.substr(start, text.find("]]>", start) - start));
  };
  const stdfs::path sessionFolder =
      FFx.SessionsFolder() / std::to_string(SessionRecord(sid).at("ID").get<int>());
  const stdfs::path deviceFolder =
      FFx.PublicationFolder() / std::to_string(SessionRecord(sid).at("Device").get<int>());

  // An ordinary value leaves the other form as it was.
  const std::string before = test::ReadFile(sessionFolder / "0" / "contents.xml");
  FFx.Result("SessionManager.PutData", {KGuid, 0, "consent", {{"consent", "1"}}});
  // An ordinary value changes the session's contents but leaves the intake form's values alone,
  // the same in the session and on the device.
  EXPECT_EQ(intakeValues(sessionFolder), intakeValues(deviceFolder));
  EXPECT_EQ(intakeValues(sessionFolder).at("Patient.firstName"), "Ann");
  EXPECT_NE(test::ReadFile(sessionFolder / "0" / "contents.xml"), before);

  // A change to a Patient field shows in the intake form in both folders, and the client's own
  // "note" value stays.
  FFx.Result("SessionManager.PutData", {KGuid, 0, "consent", {{"Patient.firstName", "Zoe"}}});
  for (const stdfs::path& folder : {sessionFolder, deviceFolder}) {
    SCOPED_TRACE(folder.string());
    const json values = intakeValues(folder);
    EXPECT_EQ(values.at("Patient.firstName"), "Zoe");
    EXPECT_EQ(values.at("note"), "kept") << "values given by the client stay";
  }
}

TEST_F(SessionManagerTest, GetSignedPDFAnswers) {
  const std::uint32_t sid = Create();
  AddConsentForm(sid, 0);
  FFx.AddDevice(KGuid, 1);
  ASSERT_EQ(FFx.Result("SessionManager.BindDevice", {sid, KGuid}), json::array({true}));
  const stdfs::path patientFolder =
      FFx.SessionsFolder() / std::to_string(SessionRecord(sid).at("ID").get<int>()) / "0";
  test::WriteFile(patientFolder / "letter", "%PDF-1.4 unsigned");
  FFx.Result("ContentManager.AddPDFToSign", {sid, 0, {{"id", "letter"}}});

  // No content with that id: an empty custom answer, sent as an empty result.
  const auto none =
      FFx.Call("POST", "/scrivana/SessionManager.GetSignedPDF", json{sid, 0, "unknown"}.dump());
  EXPECT_EQ(none.Status, 200u);
  EXPECT_EQ(none.Body, R"({"result":[]})");
  // Before any data is posted, the form id gets InvalidSignedFormIdOrNotValid; after a post, the
  // missing signed PDF gets UnableToFindSignedFormPDF.
  EXPECT_EQ(FFx.ErrorText("SessionManager.GetSignedPDF", {sid, 0, "consent"}),
            "Exception InvalidSignedFormIdOrNotValid: " +
                std::string(InvalidSignedFormIdOrNotValid().what()));
  FFx.Result("SessionManager.PutData", {KGuid, 0, "consent", {{"consent", "1"}}});
  EXPECT_EQ(FFx.ErrorText("SessionManager.GetSignedPDF", {sid, 0, "consent"}),
            "Exception UnableToFindSignedFormPDF: " +
                std::string(UnableToFindSignedFormPDF().what()));
  // The letter is still unsigned, so "LETTER" also finds no signed PDF.
  EXPECT_EQ(FFx.ErrorText("SessionManager.GetSignedPDF", {sid, 0, "LETTER"}),
            "Exception UnableToFindSignedFormPDF: " +
                std::string(UnableToFindSignedFormPDF().what()));

  // The signed file is "<id>_signed.pdf". The length 17 keeps the embedded NUL and the 0xFF byte,
  // which the body must return unchanged.
  test::WriteFile(patientFolder / "letter_signed.pdf", std::string("%PDF-1.4 signed\0\xff", 17));
  const auto signedPdf =
      FFx.Call("POST", "/scrivana/SessionManager.GetSignedPDF", json{sid, 0, "letter"}.dump());
  EXPECT_EQ(signedPdf.Status, 200u);
  EXPECT_EQ(signedPdf.Body, std::string("%PDF-1.4 signed\0\xff", 17));
  EXPECT_EQ(signedPdf.ContentType + "|" + signedPdf.Headers.Lines(),
            "Application/PDF|Content-Disposition: attachment; filename=\"letter_signed.pdf\"");
}

// Eight one-patient sessions each try to bind the same device on their own thread. Exactly one
// call succeeds and the other seven get AlreadyBoundDeviceException.
TEST_F(SessionManagerTest, OneDeviceBoundToManySessionsAtOnceBindsOnce) {
  const auto device = FFx.AddDevice(KGuid, 1);
  std::vector<std::uint32_t> sids;
  for (int i = 0; i < 8; ++i)
    sids.push_back(Create(1));
  std::atomic<int> bound = 0, refused = 0;
  std::vector<std::thread> threads;
  for (std::uint32_t sid : sids)
    threads.emplace_back([&, sid] {
      const auto response =
          FFx.Call("POST", "/scrivana/SessionManager.BindDevice", json{sid, KGuid}.dump());
      if (response.Status == 200 && response.Body == R"({"result":[true]})")
        ++bound;
      else if (response.Body.find("AlreadyBoundDeviceException") != std::string::npos)
        ++refused;
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(bound.load(), 1);
  EXPECT_EQ(refused.load(), 7);
  int linked = 0;
  for (std::uint32_t sid : sids)
    if (SessionRecord(sid).at("Device") == device) {
      ++linked;
      EXPECT_EQ(json(FFx.DeviceRecord(device)).at("SID"), SessionRecord(sid).at("ID"));
    }
  // Only one session record points at the device, and the device points back at that session.
  EXPECT_EQ(linked, 1);
}

} // namespace
} // namespace scrivana

namespace scrivana {
namespace {

// Binding, unbinding, posting and deleting one session and one device at once: the locks are
// always taken session first, so nothing deadlocks, and both sides of a binding always agree.
TEST(SessionManagerRaceTest, BindUnbindPostAndDeleteKeepBothSidesInStep) {
  test::TServiceFixture fx;
  const auto device = fx.AddDevice(KGuid, 1);
  const std::uint32_t sid = Create(fx, 1);
  AddConsentForm(fx, sid, 0);
  std::atomic<bool> stop = false;
  std::atomic<int> calls = 0;
  // Every call is counted whatever it returns. Only the final state is checked.
  const auto call = [&](const char* method, const json& args) {
    fx.Call("POST", std::string("/scrivana/SessionManager.") + method, args.dump());
    ++calls;
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop)
      call("BindDevice", {sid, KGuid});
  });
  threads.emplace_back([&] {
    while (!stop)
      call("UnBindDevice", {KGuid});
  });
  threads.emplace_back([&] {
    while (!stop)
      call("PutData", {KGuid, 0, "consent", {{"consent", "1"}}});
  });
  // The three threads run until at least 300 calls have finished between them.
  while (calls < 300)
    std::this_thread::yield();
  stop = true;
  for (auto& thread : threads)
    thread.join();

  const json session = SessionRecord(fx, sid);
  const json deviceRecord = json(fx.DeviceRecord(device));
  // Either both records point at each other or neither does.
  EXPECT_EQ(session.at("Device") == device, deviceRecord.at("SID") == session.at("ID"));
  // The device's published folder exists exactly when the device record has a nonzero SID.
  EXPECT_EQ(stdfs::exists(fx.PublicationFolder() / std::to_string(device)),
            deviceRecord.at("SID") != 0);

  // Deleting while a post is running leaves the device free and nothing behind.
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i)
      call("PutData", {KGuid, 0, "consent", {{"consent", "0"}}});
  });
  EXPECT_EQ(fx.Result("SessionManager.delete", {sid}), json::array({true}));
  poster.join();
  EXPECT_EQ(fx.DeviceRecord(device).at("SID"), 0);
  EXPECT_FALSE(stdfs::exists(fx.PublicationFolder() / std::to_string(device)));
  EXPECT_TRUE(stdfs::is_empty(fx.SessionsFolder()));
}

} // namespace
} // namespace scrivana
