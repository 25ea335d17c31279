/*
 * Checks that devices and content sessions written to the object store file come back whole after
 * the store is closed and reopened. The device goes through the table's Normalize before storing,
 * and the session goes through ToRecord. Both are read back as records and then as objects. The
 * session holds a patient with derived details, a document to sign kept as a text value, and form
 * data containing a line break.
 */
#include "model/model_registration.h"
#include "model/record_tables.h"
#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/json/object_json.h"
#include "platform/store/object_store.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace scrivana {
namespace {

// Picks the device table by its URL name from whichever of the first two places holds it.
const rest::TTableAccess& DeviceTable(const std::vector<rest::TTableAccess>& tables) {
  return tables.at(0).UrlName == "device" ? tables.at(0) : tables.at(1);
}

// Fills every part of a session that must survive storage: site details with an address and a
// date, a derived patient details class with a quoted last name, a sign document with one
// signature box, and form data and alerts.
TSQLContentSession FullSession() {
  TSQLContentSession session;
  session.SID = 314;
  session.Device = 1;
  session.SiteDetails->Provider = "Dr Okafor";
  session.SiteDetails->PracticeAddress = {"1 River Rd", "York", "UK"};
  session.SiteDetails->Date = json::TDateTime(45000.5);
  session.FormDefs = {"consent"};
  TExactPatientDetailsNL details;
  details.FillWithFakeData();
  details.lastName = "de Vries \"Jr\"";
  TPatient& patient = session.Patients.Add();
  patient.Session = 7;
  patient.SetDetails(details);
  TCPContentPDFToSign document;
  document.docType = TCPDocumentType::dtSign;
  document.id = "lease";
  document.SignatureBoxes = {{1, 12.5, 700, 150, 40, "Patient", true}};
  patient.AddValue(document.GetVariableName(), json::WriteObjectText(document, true));
  TFormDataExchange* form = patient.GetForm("consent", true);
  form->Data.Append("Notes", "line 1\r\nline 2");
  form->TriggerAlerts.Append("smoker", "true");
  return session;
}

TEST(StoreRoundTripTest, DevicesAndSessionsSurviveARestartWithEveryMember) {
  RegisterModelClasses();
  test::TTempFolder folder;
  const auto file = folder / "scrivana.json";
  const auto tables = RecordTables();
  const auto& devices = DeviceTable(tables);
  const json::TJson session = FullSession().ToRecord();
  json::TJson device;
  store::TStoreId deviceId = 0, sessionId = 0;
  {
    store::TObjectStore store(StoreTables(), file);
    device = devices.Normalize(nlohmann::json::parse(
        R"({"GUID":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Tablet \u00e9","img":"t.png",
            "SID":2,"pairingPass":4294967295,"InstanceId":"inst-1"})"));
    deviceId = store.Add("Device", device);
    sessionId = store.Add("ContentSession", session);
  }
  store::TObjectStore reopened(StoreTables(), file);

  const auto storedDevice = reopened.Get("Device", deviceId);
  ASSERT_TRUE(storedDevice);
  // The stored device matches the normalized body exactly, including the maximum unsigned
  // pairingPass and the non-ASCII name.
  EXPECT_EQ(json::Dump(*storedDevice), json::Dump(device));
  const TSQLDevice read = TSQLDevice::FromRecord(deviceId, *storedDevice);
  EXPECT_EQ(read.GUID(), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_EQ(read.pairingPass, 4294967295u);
  EXPECT_EQ(read.name, "Tablet \xc3\xa9");
  // FindFirst finds the device by GUID in the reopened store, so lookup by GUID still works after
  // the restart.
  const auto found = reopened.FindFirst("Device", "GUID", read.GUID());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Id, deviceId);

  const auto storedSession = reopened.Get("ContentSession", sessionId);
  ASSERT_TRUE(storedSession);
  const TSQLContentSession back = TSQLContentSession::FromRecord(sessionId, *storedSession);
  EXPECT_EQ(json::Dump(back.ToRecord()), json::Dump(session));
  const TPatient* patient = back.GetPatient(0);
  ASSERT_NE(patient, nullptr);
  ASSERT_NE(patient->Details(), nullptr);
  EXPECT_EQ(patient->Details()->ClassName(), "TExactPatientDetailsNL");
  EXPECT_EQ(patient->Details()->lastName, "de Vries \"Jr\"");
  // The document to sign is found again by its id among the patient's stored values, with its
  // signature box intact.
  auto document = patient->GetContentDocToSign("lease");
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->SignatureBoxes.at(0).left, 12.5);
  EXPECT_EQ(back.SiteDetails->Date.ToIso(), "2023-03-15T12:00:00");
}

} // namespace
} // namespace scrivana
