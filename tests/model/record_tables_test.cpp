/*
 * Tests the table descriptions behind record access. StoreTables lists the stored tables and their
 * indexed members. RecordTables gives each table Normalize, Present and KeepOwnMembers steps.
 * Normalize turns a body into the stored record, filling every published member in a fixed order,
 * and throws rest::EArgumentError on a body of the wrong shape. Present turns a stored record into
 * an answer, and KeepOwnMembers restores or resets the members only the service writes, depending
 * on whether a stored record is passed.
 */
#include "model/record_tables.h"
#include "model/sql_device.h"
#include "platform/access/secret_hash.h"

#include <gtest/gtest.h>

namespace scrivana {
namespace {

// Finds a table description by its URL name and throws std::out_of_range if there is none, so a
// missing table fails the test instead of yielding a bad reference.
const rest::TTableAccess& Table(const std::vector<rest::TTableAccess>& tables,
                                std::string_view urlName) {
  for (const auto& table : tables)
    if (table.UrlName == urlName)
      return table;
  throw std::out_of_range(std::string(urlName));
}

TEST(RecordTablesTest, StoreTablesAreDeviceThenContentSessionWithTheirIndexes) {
  const auto tables = StoreTables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].Name, "Device");
  EXPECT_EQ(tables[0].IndexedMembers, (std::vector<std::string>{"GUID", "deviceSecretHash"}));
  EXPECT_EQ(tables[1].Name, "ContentSession");
  EXPECT_EQ(tables[1].IndexedMembers, std::vector<std::string>{"SID"});
}

TEST(RecordTablesTest, DeviceBodyIsStoredWithEveryPublishedMemberInOrder) {
  const auto tables = RecordTables();
  const auto& device = Table(tables, "device");
  EXPECT_EQ(device.Table, "Device");
  // Body keys match regardless of case ("guid" fills "GUID"). An unbraced lower-case GUID is
  // stored braced and upper-case, members the body lacks get defaults, and "available" and the
  // unknown "colour" are dropped.
  const auto stored = device.Normalize(nlohmann::json::parse(
      R"({"guid":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Tablet 1","available":false,
          "pairingPass":1234,"colour":"red"})"));
  EXPECT_EQ(stored.dump(),
            R"({"GUID":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","name":"Tablet 1",)"
            R"("description":"","img":"","SID":0,"pairingPass":1234,"InstanceId":"",)"
            R"("paired":false,"deviceSecretHash":""})");
}

TEST(RecordTablesTest, DeviceAnswerAddsAvailableAndNeverHoldsThePairingPass) {
  const auto tables = RecordTables();
  const auto& device = Table(tables, "device");
  struct TCase {
    int sid;
    bool available;
  };
  // SID 0 gives available true and SID 7 gives false, so the answer computes it from the stored
  // session. pairingPass and deviceSecretHash are left out of the answer even though the body set
  // pairingPass.
  for (const TCase c : {TCase{0, true}, TCase{7, false}}) {
    SCOPED_TRACE(c.sid);
    auto stored = device.Normalize(
        {{"GUID", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"}, {"SID", c.sid}, {"pairingPass", 99}});
    const auto answer = device.Present(stored);
    EXPECT_EQ(answer.at("available"), c.available);
    EXPECT_FALSE(answer.contains("pairingPass"));
    EXPECT_FALSE(answer.contains("deviceSecretHash"));
    EXPECT_EQ(answer.at("SID"), c.sid);
  }
}

TEST(RecordTablesTest, RefusedBodiesAreArgumentErrors) {
  const auto tables = RecordTables();
  const auto& device = Table(tables, "device");
  const auto& session = Table(tables, "contentsession");
  struct TCase {
    const rest::TTableAccess* table;
    const char* body;
  };
  // Each refused body breaks one rule: a non-object body, a GUID that does not parse or is one
  // digit short, a member of the wrong JSON type, a negative number for pairingPass or SID, a
  // Patients value that is not an array, an unknown details class name, form data with non-string
  // values, or form definitions that are not strings.
  const TCase refused[] = {
      {&device, R"([1,2])"},
      {&device, R"({"GUID":"not a guid"})"},
      {&device, R"({"GUID":"{6F9619FF-8B86-D011-B42D-00C04FC964F}"})"},
      {&device, R"({"name":12})"},
      {&device, R"({"SID":"3"})"},
      {&device, R"({"pairingPass":-1})"},
      {&session, R"({"SID":-4})"},
      {&session, R"({"Patients":{}})"},
      {&session, R"({"Patients":[{"DetailsStr":"{\"ClassName\":\"TNoSuchDetails\"}"}]})"},
      {&session, R"({"Patients":[{"Forms":[{"Data":{"a":1}}]}]})"},
      {&session, R"({"FormDefs":[1]})"},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.body);
    EXPECT_THROW(c.table->Normalize(nlohmann::json::parse(c.body)), rest::EArgumentError);
  }
  // pairingPass accepts the largest 32-bit unsigned value, and a known details class name or
  // string form data passes.
  const TCase accepted[] = {
      {&device, R"({"GUID":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"})"},
      {&device, R"({"pairingPass":4294967295})"},
      {&session, R"({"SID":4})"},
      {&session, R"({"Patients":[{"DetailsStr":"{\"ClassName\":\"TPatientDetails\"}"}]})"},
      {&session, R"({"Patients":[{"Forms":[{"Data":{"a":"1"}}]}]})"},
  };
  for (const TCase& c : accepted) {
    SCOPED_TRACE(c.body);
    EXPECT_NO_THROW(c.table->Normalize(nlohmann::json::parse(c.body)));
  }
}

TEST(RecordTablesTest, SessionBodyIsStoredWithEveryPublishedMember) {
  const auto tables = RecordTables();
  const auto& session = Table(tables, "contentsession");
  const auto stored = session.Normalize(nlohmann::json::parse(R"({
    "SID": 17, "Device": 3, "FormDefs": ["consent"],
    "SiteDetails": {"Provider": "Dr Okafor", "Date": "2024-03-01"},
    "Patients": [{"Session": 5, "Order": 0,
                  "DetailsStr": "{\"ClassName\":\"TExactPatientDetailsUK\",\"NhsNumber\":\"943476591\"}",
                  "Contents": ["form:consent={}"],
                  "Forms": [{"Name": "consent", "Data": {"a": "1"}}]}]})"));
  // Present returns a stored session unchanged. SiteDetails gains a className naming its details
  // class. A patient's DetailsStr keeps its class name and posted fields first, with the class's
  // other members written after them, which is why only the prefix is compared.
  EXPECT_EQ(session.Present(stored), stored);
  EXPECT_EQ(stored.at("SID"), 17);
  EXPECT_EQ(stored.at("Device"), 3);
  EXPECT_EQ(stored.at("SiteDetails").at("className"), "TDentalServiceProviderDetails");
  EXPECT_EQ(stored.at("SiteDetails").at("Date"), "2024-03-01");
  const auto& patient = stored.at("Patients").at(0);
  EXPECT_EQ(patient.at("Session"), 5);
  EXPECT_EQ(patient.at("Contents"), json::TJson::array({"form:consent={}"}));
  const std::string details = patient.at("DetailsStr");
  EXPECT_EQ(details.rfind(R"({"ClassName":"TExactPatientDetailsUK","NhsNumber":"943476591",)", 0),
            0u)
      << details;
  // A form item is written with its class name first and gets empty TriggerAlerts and SignedPDF
  // when the body gives none.
  EXPECT_EQ(patient.at("Forms").at(0).dump(),
            R"({"className":"TFormDataExchange","Name":"consent","Data":{"a":"1"},)"
            R"("TriggerAlerts":{},"SignedPDF":""})");
}

// What only the service writes survives whatever a body says: a device's secret hash and pairing,
// a form item's signed PDF.
TEST(RecordTablesTest, MembersTheServiceOwnsKeepTheirStoredValues) {
  // RequireDeviceSecret turns on the secret rules checked below; the default options give the open
  // table used at the end.
  const auto tables = RecordTables({.RequireDeviceSecret = true});
  const auto& device = Table(tables, "device");
  const std::string secret = "0123456789abcdefghijklmnop";
  const nlohmann::json body = {{"GUID", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
                               {"deviceSecret", secret},
                               {"deviceSecretHash", "sha256:chosen"},
                               {"paired", true}};
  // A registration: the hash of its secret, never the secret, and not paired.
  auto registered = device.Normalize(body);
  // nullptr means there is no stored record, as for a new registration. The posted deviceSecret is
  // replaced by its digest, and the posted hash and paired values are not kept.
  device.KeepOwnMembers(nullptr, registered);
  EXPECT_EQ(registered.at("deviceSecretHash"), access::SecretDigest(secret));
  EXPECT_EQ(registered.at("paired"), false);
  EXPECT_EQ(registered.dump().find(secret), std::string::npos);
  // UniqueMember is GUID only when secrets are required; the open table below leaves it empty.
  EXPECT_EQ(device.UniqueMember, "GUID");
  // A registration without a secret, or with a short one, is refused.
  for (const nlohmann::json& refused :
       {nlohmann::json{{"GUID", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"}},
        nlohmann::json{{"deviceSecret", "short"}}}) {
    SCOPED_TRACE(refused.dump());
    // Normalize and KeepOwnMembers run together, so the refusal is expected from the pair
    // whichever of them throws.
    EXPECT_THROW(
        {
          auto record = device.Normalize(refused);
          device.KeepOwnMembers(nullptr, record);
        },
        rest::EArgumentError);
  }
  // An update keeps the stored hash and pairing.
  json::TJson stored = registered;
  stored["paired"] = true;
  auto updated = device.Normalize({{"GUID", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
                                   {"deviceSecret", "another-secret-0123456789"},
                                   {"paired", false}});
  // With a stored record, the hash and paired values come from it. A new deviceSecret in an update
  // does not change the hash, and a posted paired false is overridden.
  device.KeepOwnMembers(&stored, updated);
  EXPECT_EQ(updated.at("deviceSecretHash"), access::SecretDigest(secret));
  EXPECT_EQ(updated.at("paired"), true);
  // Without access control a registration needs no secret, and a GUID may be posted again.
  const auto open = RecordTables();
  auto plain =
      Table(open, "device").Normalize({{"GUID", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"}});
  EXPECT_NO_THROW(Table(open, "device").KeepOwnMembers(nullptr, plain));
  EXPECT_EQ(Table(open, "device").UniqueMember, "");

  const auto& session = Table(tables, "contentsession");
  // Builds a session body with one patient holding two forms whose SignedPDF values are the given
  // paths.
  const auto sessionWith = [&](const char* first, const char* second) {
    return session.Normalize(nlohmann::json::parse(
        std::string(R"({"Patients":[{"Forms":[{"Name":"consent","SignedPDF":")") + first +
        R"("},{"Name":"history","SignedPDF":")" + second + R"("}]}]})"));
  };
  const json::TJson before = sessionWith("/srv/sessions/1/0/consent.pdf", "");
  auto written = sessionWith("/etc/hostname", "/srv/scrivana.pfx");
  // SignedPDF is restored per form from the stored session, whatever the body sent: the stored
  // path on the first form and an empty value on the second.
  session.KeepOwnMembers(&before, written);
  const auto& forms = written.at("Patients").at(0).at("Forms");
  EXPECT_EQ(forms.at(0).at("SignedPDF"), "/srv/sessions/1/0/consent.pdf");
  EXPECT_EQ(forms.at(1).at("SignedPDF"), "");
  auto posted = sessionWith("/etc/hostname", "x.pdf");
  // Without a stored record, every posted SignedPDF is cleared.
  session.KeepOwnMembers(nullptr, posted);
  for (const auto& form : posted.at("Patients").at(0).at("Forms"))
    EXPECT_EQ(form.at("SignedPDF"), "");
}

} // namespace
} // namespace scrivana
