/*
 * Tests the in-memory record classes: a content session holding patients, form definitions and
 * site details; a device with its GUID and computed availability; form data items; and the
 * exchange item that copies a patient's details and forms. ToRecord and FromRecord convert
 * sessions and devices to and from stored JSON records. json::WriteObject and json::ReadObject
 * give their published form, which can differ from the stored one.
 */
#include "model/patient_data_exchange.h"
#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/json/object_json.h"

#include <gtest/gtest.h>

namespace scrivana {
namespace {

// Builds patient details that carry only a first and last name.
TPatientDetails Named(const char* first, const char* last) {
  TPatientDetails details;
  details.firstName = first;
  details.lastName = last;
  return details;
}

TEST(ContentSessionTest, PatientsAreFoundByIndexAndNamedFirstNameFirst) {
  TSQLContentSession session;
  for (const auto& [first, last] :
       {std::pair{"Ada", "Byron"}, std::pair{"Alan", "Turing"}, std::pair{"Grace", "Hopper"}})
    session.Patients.Add().SetDetails(Named(first, last));
  // GetPatients names each patient first name then last name, in insertion order. GetPatient takes
  // a zero-based index and returns null for 3 and -1, both outside the three patients.
  EXPECT_EQ(session.GetPatients(),
            (std::vector<std::string>{"Ada Byron", "Alan Turing", "Grace Hopper"}));
  ASSERT_NE(session.GetPatient(2), nullptr);
  EXPECT_EQ(session.GetPatient(2)->Details()->lastName, "Hopper");
  EXPECT_EQ(session.GetPatient(3), nullptr);
  EXPECT_EQ(session.GetPatient(-1), nullptr);
}

TEST(ContentSessionTest, RecordMembersAreWrittenInOrderAndReadBack) {
  TSQLContentSession session;
  // A SID above the signed 32-bit range must survive the round trip unchanged.
  session.SID = 4000000000u;
  session.Device = 9;
  session.SiteDetails->PracticeName = "Riverside Dental";
  session.SiteDetails->PracticeAddress = {"1 River Rd", "York"};
  session.FormDefs = {"consent", "history"};
  TPatient& patient = session.Patients.Add();
  patient.SetDetails(Named("Ada", "Byron"));
  const json::TJson record = session.ToRecord();
  std::vector<std::string> names;
  for (const auto& [name, value] : record.items())
    names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"SID", "Device", "SiteDetails", "Patients", "FormDefs"}));
  // FromRecord takes the store id separately from the record. Writing the read session again must
  // give the same text, and a SID of the wrong JSON type throws json::EJsonReadError.
  const TSQLContentSession read = TSQLContentSession::FromRecord(5, record);
  EXPECT_EQ(read.ID, 5);
  EXPECT_EQ(json::Dump(read.ToRecord()), json::Dump(record));
  EXPECT_THROW(TSQLContentSession::FromRecord(5, json::ParseText(R"({"SID":"x"})")),
               json::EJsonReadError);
}

TEST(DeviceTest, GuidIsReadBracedUpperCaseAndWrittenFromEitherForm) {
  struct TCase {
    const char* text;
    bool accepted;
  };
  const TCase cases[] = {
      {"6f9619ff-8b86-d011-b42d-00c04fc964ff", true},
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", true},
      {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", true},
      {"6F9619FF8B86D011B42D00C04FC964FF", false},
      {"{6F9619FF-8B86-D011-B42D-00C04FC964F}", false},
      {"(6F9619FF-8B86-D011-B42D-00C04FC964FF)", false},
      {"6F9619FF-8B86-D011-B42D-00C04FC964FG", false},
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}x", false},
      {"", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TSQLDevice device;
    // A known GUID is set first so a refused value can be shown to leave it unchanged. Lower or
    // upper case, with or without braces, is accepted and read back braced and upper-case. Missing
    // hyphens, a short group, other brackets, a non-hex digit, trailing text or empty text throw
    // EConvertError quoting the value.
    device.SetGUID("{00000000-0000-0000-0000-000000000001}");
    if (c.accepted) {
      device.SetGUID(c.text);
      EXPECT_EQ(device.GUID(), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    } else {
      try {
        device.SetGUID(c.text);
        FAIL() << "accepted";
      } catch (const json::EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid GUID value");
      }
      EXPECT_EQ(device.GUID(), "{00000000-0000-0000-0000-000000000001}");
    }
  }
}

TEST(DeviceTest, AvailableIsComputedFromTheSessionAndNeverStored) {
  TSQLDevice device;
  // A device with SID 0 is available. WriteObject includes the computed value, but ToRecord does
  // not store it.
  EXPECT_TRUE(device.available());
  EXPECT_EQ(json::WriteObject(device).at("available"), true);
  device.SID = 3;
  EXPECT_FALSE(device.available());
  EXPECT_EQ(json::WriteObject(device).at("available"), false);
  EXPECT_FALSE(device.ToRecord().contains("available"));

  // ReadObject does not keep the posted available and matches "sid" to SID regardless of case, so
  // availability follows the SID that was read.
  json::ReadObject(json::ParseText(R"({"available":true,"sid":4})"), device);
  EXPECT_EQ(device.SID, 4);
  EXPECT_FALSE(device.available());
}

TEST(FormDataExchangeTest, AssignAppendsPairsAndCollectionsCopyFresh) {
  TFormDataExchange source;
  source.Name = "consent";
  source.SignedPDF = "/x.pdf";
  source.Data.Append("a", "1");
  source.TriggerAlerts.Append("t", "2");
  TFormDataExchange target;
  target.Data.Append("old", "0");
  // Assign copies Name and SignedPDF over the target but appends the source's Data pairs after
  // those already there. A collection's Assign instead discards its old items and copies fresh
  // ones.
  target.Assign(source);
  EXPECT_EQ(target.Name, "consent");
  EXPECT_EQ(target.SignedPDF, "/x.pdf");
  EXPECT_EQ(target.Data, (TRawValuePairs{{"old", "0"}, {"a", "1"}}));
  EXPECT_EQ(target.TriggerAlerts, (TRawValuePairs{{"t", "2"}}));

  TFormDataCollection forms;
  forms.Add().Assign(source);
  TFormDataCollection copy;
  copy.Add().Name = "gone";
  copy.Assign(forms);
  ASSERT_EQ(copy.Count(), 1u);
  EXPECT_EQ(copy[0].Data, source.Data);
}

TEST(PatientDataExchangeTest, FeedFromTakesTheDetailsClassAndCopiesForms) {
  TExactPatientDetailsNZ details;
  details.FillWithFakeData();
  TPatient patient;
  patient.SetDetails(details);
  patient.GetForm("consent", true)->Data.Append("a", "1");

  TPatientDataExchange item;
  // A fresh exchange item holds base TPatientDetails, and FeedFrom replaces it with the patient's
  // own details class. Feeding the same patient twice still leaves one form, so the forms are
  // replaced rather than appended.
  EXPECT_EQ(item.PatientData->ClassName(), "TPatientDetails");
  item.FeedFrom(patient);
  EXPECT_EQ(item.PatientData->ClassName(), "TExactPatientDetailsNZ");
  EXPECT_EQ(json::WriteObjectText(*item.PatientData), json::WriteObjectText(details));
  ASSERT_EQ(item.Forms.Count(), 1u);
  item.FeedFrom(patient);
  EXPECT_EQ(item.Forms.Count(), 1u);

  const json::TJson written = json::WriteObject(item);
  // className is written as the first member, and nested objects carry their own className.
  EXPECT_EQ(written.begin().key(), "className");
  EXPECT_EQ(written.at("className"), "TPatientDataExchange");
  EXPECT_EQ(written.at("PatientData").at("className"), "TExactPatientDetailsNZ");
  EXPECT_EQ(written.at("Forms").at(0).at("Data"), json::TJson({{"a", "1"}}));
}

} // namespace
} // namespace scrivana
