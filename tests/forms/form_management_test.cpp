/*
 * Exercises TFormManagement::ProcessPutData, which applies posted name/value pairs to a form item
 * against a form definition and the patient record. The fixture loads one in-memory definition
 * with ordinary, alerting and patient fields and gives the patient a first and last name. Post
 * wraps each call, returning its messages and optionally the patient-changed flag. Fixture members
 * persist across posts within a test, so later assertions see data stored by earlier calls. Checks
 * cover boolean normalisation, name matching, rejection messages, alert accumulation, patient
 * writes, a throwing conversion, a missing definition and an empty post.
 */
#include "forms/form_management.h"
#include "model/model_errors.h"
#include "model/patient_details.h"

#include <gtest/gtest.h>

namespace scrivana {
namespace {

using TMessages = std::vector<std::string>;

// The second tab holds the patient cases: gender is typed short for the conversion failure,
// shoeSize names no patient property, and patient.lastName lacks the exact-case Patient. prefix.
constexpr char KDefinition[] = R"(<form>
  <tab>
    <field name="consent" type="Boolean" title="Consent"/>
    <field name="notes" type="text"/>
    <field name="smoker" type="boolean" triggerAlert="TRUE"/>
  </tab>
  <tab>
    <field name="Patient.firstName" type="text"/>
    <field name="Patient.gender" type="short"/>
    <field name="Patient.shoeSize" type="text"/>
    <field name="patient.lastName" type="text"/>
  </tab>
</form>)";

class FormManagementTest : public ::testing::Test {
protected:
  FormManagementTest() : FDefinition(TFormDefinition::LoadFromText(KDefinition)) {
    TExactPatientDetailsUK details;
    details.firstName = "Ann";
    details.lastName = "Lee";
    // Known details let tests tell a written property (firstName) from one left alone (lastName).
    FPatient.SetDetails(details);
    FItem.Name = "consent1";
  }

  TMessages Post(const TRawValuePairs& data, bool* changed = nullptr) {
    // Starts as true so a test can see ProcessPutData itself set the flag false when no patient
    // property is written.
    bool patientInfoChanged = true;
    TMessages messages = TFormManagement::ProcessPutData(&FDefinition, FPatient, "consent1", data,
                                                         FItem, patientInfoChanged);
    if (changed)
      *changed = patientInfoChanged;
    return messages;
  }

  TFormDefinition FDefinition;
  TPatient FPatient;
  TFormDataExchange FItem;
};

TEST_F(FormManagementTest, BooleanFieldsAreNormalisedOtherTypesKept) {
  struct TCase {
    const char* field;
    const char* posted;
    const char* stored;
  };
  // Boolean fields map no, n, off, 0 and false in any case to false, keep an empty value empty,
  // and turn anything else, even none or x, into true; text fields store the posted value
  // unchanged.
  const TCase cases[] = {{"consent", "1", "true"},
                         {"consent", "0", "false"},
                         {"consent", "FALSE", "false"},
                         {"consent", "", ""},
                         {"consent", "yes", "true"},
                         {"consent", "True", "true"},
                         {"consent", "Y", "true"},
                         {"consent", "on", "true"},
                         {"consent", "x", "true"},
                         // A "no" once stored "true" and printed a ticked box.
                         {"consent", "no", "false"},
                         {"consent", "NO", "false"},
                         {"consent", "N", "false"},
                         {"consent", "n", "false"},
                         {"consent", "off", "false"},
                         {"consent", "Off", "false"},
                         {"consent", "none", "true"},
                         {"notes", "no", "no"},
                         {"notes", "0", "0"},
                         {"notes", "FALSE", "FALSE"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.posted);
    // Each row posts one pair into the same item, overwriting the previous row's value under that
    // name.
    EXPECT_EQ(Post({{c.field, c.posted}}), TMessages());
    ASSERT_NE(FItem.Data.Find(c.field), nullptr);
    EXPECT_EQ(*FItem.Data.Find(c.field), c.stored);
  }
}

TEST_F(FormManagementTest, NamesMatchIgnoringCaseAndAreStoredAsPosted) {
  // CONSENT matches the definition's consent but is stored under the posted spelling, and of two
  // notes pairs in one call the later value wins.
  EXPECT_EQ(Post({{"CONSENT", "1"}, {"notes", "a"}, {"notes", "b"}}), TMessages());
  EXPECT_EQ(FItem.Data, (TRawValuePairs{{"CONSENT", "true"}, {"notes", "b"}}));
  // A later post replaces a value of the same exact name and keeps the others.
  EXPECT_EQ(Post({{"notes", "c"}}), TMessages());
  EXPECT_EQ(FItem.Data, (TRawValuePairs{{"CONSENT", "true"}, {"notes", "c"}}));
}

TEST_F(FormManagementTest, EveryRejectedPairGivesItsMessageInPostedOrder) {
  bool changed = true;
  // Rejected pairs do not stop processing: notes is still stored, and messages follow posted
  // order, including one for an unknown name with an empty value.
  EXPECT_EQ(
      Post({{"colour", "red"}, {"Patient.shoeSize", "9"}, {"notes", "n"}, {"x", ""}}, &changed),
      (TMessages{"colour not found in form definition.",
                 "Patient.shoeSize not found in patient details.",
                 "x not found in form definition."}));
  EXPECT_FALSE(changed);
  // The patient field that names no property still keeps its value in the form data.
  EXPECT_EQ(FItem.Data, (TRawValuePairs{{"Patient.shoeSize", "9"}, {"notes", "n"}}));
}

TEST_F(FormManagementTest, AlertsAreOnlyEverAdded) {
  // An alert field adds an entry only for a true value; false values never add one and, as the
  // later 0 shows, never remove an existing one, while the stored data still follows the latest
  // value.
  EXPECT_EQ(Post({{"smoker", "0"}}), TMessages());
  EXPECT_EQ(FItem.TriggerAlerts.Count(), 0u);
  EXPECT_EQ(Post({{"smoker", "No"}}), TMessages());
  EXPECT_EQ(FItem.TriggerAlerts.Count(), 0u);
  EXPECT_EQ(Post({{"smoker", "x"}}), TMessages());
  EXPECT_EQ(FItem.TriggerAlerts, (TRawValuePairs{{"smoker", "true"}}));
  EXPECT_EQ(Post({{"smoker", "0"}}), TMessages());
  EXPECT_EQ(FItem.TriggerAlerts, (TRawValuePairs{{"smoker", "true"}}));
  EXPECT_EQ(*FItem.Data.Find("smoker"), "false");
  // A field without triggerAlert never raises one.
  EXPECT_EQ(Post({{"consent", "1"}}), TMessages());
  EXPECT_EQ(FItem.TriggerAlerts.Count(), 1u);
}

TEST_F(FormManagementTest, PatientFieldsWriteTheDetails) {
  bool changed = false;
  // patient.FIRSTNAME finds Patient.firstName through the case-insensitive name match, and writing
  // the property sets the flag.
  EXPECT_EQ(Post({{"patient.FIRSTNAME", "Zoe"}, {"notes", "n"}}, &changed), TMessages());
  // The prefix is matched with its letter case on the definition's name only.
  EXPECT_TRUE(changed);
  EXPECT_EQ(FPatient.Details()->firstName, "Zoe");

  // "patient.lastName" in the definition is an ordinary field.
  EXPECT_EQ(Post({{"patient.lastName", "Other"}}, &changed), TMessages());
  EXPECT_FALSE(changed);
  // The fixture's lastName stays while the form data takes the posted value.
  EXPECT_EQ(FPatient.Details()->lastName, "Lee");
  EXPECT_EQ(*FItem.Data.Find("patient.lastName"), "Other");
}

TEST_F(FormManagementTest, AValueThePropertyCannotTakeEndsTheCall) {
  // A value the short-typed gender property cannot take raises EServiceError out of the whole call
  // instead of adding a message.
  EXPECT_THROW(Post({{"Patient.gender", "many"}}), EServiceError);
}

TEST_F(FormManagementTest, WithoutDefinitionOneMessageAndNothingStored) {
  bool changed = true;
  const TRawValuePairs before = FItem.Data;
  // A null definition returns a single message naming the form id, clears the flag and stores
  // neither data nor alerts.
  EXPECT_EQ(TFormManagement::ProcessPutData(nullptr, FPatient, "consent1", {{"consent", "1"}},
                                            FItem, changed),
            TMessages{"Unable to find a form definition for consent1"});
  EXPECT_FALSE(changed);
  EXPECT_EQ(FItem.Data, before);
  EXPECT_EQ(FItem.TriggerAlerts.Count(), 0u);
}

TEST_F(FormManagementTest, AnEmptyPostChangesNothing) {
  Post({{"notes", "kept"}});
  bool changed = true;
  // An empty list returns no messages, clears the flag and keeps previously stored data.
  EXPECT_EQ(Post({}, &changed), TMessages());
  EXPECT_FALSE(changed);
  EXPECT_EQ(FItem.Data, (TRawValuePairs{{"notes", "kept"}}));
}

} // namespace
} // namespace scrivana
