/*
 * Tests TPatient: its details kept as one JSON text and rebuilt into a registered details class,
 * the Contents list of name=value entries keyed by kind and content id, the Forms collection, and
 * reading and writing single detail fields by name with an optional 1-based array index. A text
 * that names no registered class leaves the patient without details, but the text itself is kept.
 * Field access goes through the details object, so it returns false when there is none, and raises
 * EPlainError naming the field and value when a value cannot be stored.
 */
#include "model/model_errors.h"
#include "model/patient.h"
#include "platform/json/object_json.h"

#include <gtest/gtest.h>

namespace scrivana {
namespace {

// Builds a patient with UK sample details and a two-line home address, the starting point most
// tests below change.
TPatient UkPatient() {
  TExactPatientDetailsUK details;
  details.FillWithFakeData();
  details.homeAddress = {"1 High St", "Leeds"};
  TPatient patient;
  patient.SetDetails(details);
  return patient;
}

TEST(PatientDetailsStrTest, StartsWithTheClassNameAndRebuildsTheSameDetails) {
  const TPatient patient = UkPatient();
  const std::string text = patient.DetailsStr();
  // rfind at position 0 checks that the text starts with ClassName followed by the UK class's
  // first own member.
  EXPECT_EQ(text.rfind(R"({"ClassName":"TExactPatientDetailsUK","NhsNumber":)", 0), 0u) << text;

  TPatient copy;
  copy.SetDetailsStr(text);
  ASSERT_NE(copy.Details(), nullptr);
  EXPECT_EQ(copy.Details()->ClassName(), "TExactPatientDetailsUK");
  EXPECT_EQ(copy.DetailsStr(), text);
}

TEST(PatientDetailsStrTest, TextsThatNameNoRegisteredClassLeaveThePatientWithoutDetails) {
  // Covers a non-string class name, unknown and wrongly cased names, an object value, a malformed
  // object, an array, truncated text, empty text and text that is not JSON.
  const char* texts[] = {
      R"({"ClassName":12,"lastName":"x"})",
      R"({"ClassName":"TNoSuchDetails"})",
      R"({"ClassName":"texactpatientdetailsuk"})",
      R"({"ClassName":{"a":"b"}})",
      R"({"ClassName":"TPatientDetails" "x"})",
      R"(["TPatientDetails"])",
      R"({)",
      "",
      "not json",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TPatient patient;
    EXPECT_NO_THROW(patient.SetDetailsStr(text));
    EXPECT_EQ(patient.Details(), nullptr);
    // The text is kept verbatim even though no details could be built from it.
    EXPECT_EQ(patient.DetailsStr(), text);
    std::string value;
    EXPECT_FALSE(patient.TryGetFieldValue("lastName", value));
    EXPECT_FALSE(patient.TrySetFieldValue("lastName", "x"));
  }
}

TEST(PatientDetailsStrTest, ResolvesTheClassFromTheFirstMemberWhateverItsName) {
  struct TCase {
    const char* text;
    const char* className;
  };
  // Only the value of the first member counts, whatever its key. Surrounding whitespace and text
  // after the object are accepted.
  const TCase cases[] = {
      {R"(  {  "ClassName" : "TExactPatientDetailsNZ" , "lastName":"x"})",
       "TExactPatientDetailsNZ"},
      {R"({"kind":"TPatientDetails"})", "TPatientDetails"},
      {R"({"ClassName":"TExactPatientDetails"} trailing)", "TExactPatientDetails"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto details = TPatient::ResolvePatientDetailsClass(c.text);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->ClassName(), c.className);
  }
}

TEST(PatientDetailsStrTest, ExistingDetailsAreFilledFromTheTextAndABadMemberStopsTheRead) {
  TPatient patient = UkPatient();
  // The patient already has UK details, so the class named in the text is ignored and those
  // details are filled in place; the key matches regardless of case. Reading stops at the
  // unreadable gender value, so firstName keeps its sample value.
  patient.SetDetailsStr(R"({"ClassName":"TExactPatientDetailsNL","LASTNAME":"Jansen",
                           "gender":"x","firstName":"never"})");
  ASSERT_NE(patient.Details(), nullptr);
  EXPECT_EQ(patient.Details()->ClassName(), "TExactPatientDetailsUK");
  EXPECT_EQ(patient.Details()->lastName, "Jansen");
  EXPECT_EQ(patient.Details()->firstName, "Thomas");
}

TEST(PatientContentsTest, AddValueKeepsOneEntryPerNameLastInTheList) {
  TPatient patient;
  patient.AddValue("form:a", "1");
  patient.AddValue("form:b", "2");
  patient.AddValue("form:a", "3");
  // Re-adding a name removes the earlier entry and appends the new one, so the latest value is
  // always last.
  EXPECT_EQ(patient.Contents, (std::vector<std::string>{"form:b=2", "form:a=3"}));
  patient.AddValue("FORM:B", "4");
  // Names match regardless of case, and the new entry keeps the case it was given.
  EXPECT_EQ(patient.Contents, (std::vector<std::string>{"form:a=3", "FORM:B=4"}));
}

TEST(PatientContentsTest, ContentIdsCompareRegardlessOfCaseAndKindsDecide) {
  TPatient patient;
  patient.AddValue("doctosign:ABC", "{}");
  patient.AddValue("form:consent", "{}");
  patient.AddValue("other:odd", "{}");
  patient.AddValue("noColon", "{}");
  struct TCase {
    const char* id;
    bool found;
    TCPDocumentType kind;
  };
  // The content id is the part after the colon, compared regardless of case. Only the doctosign
  // and form kinds count, so "odd" under another kind and a name without a colon are not found.
  const TCase cases[] = {
      {"abc", true, TCPDocumentType::dtSign},
      {"ABC", true, TCPDocumentType::dtSign},
      {"Consent", true, TCPDocumentType::dtForm},
      {"odd", false, {}},
      {"missing", false, {}},
      {"", false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.id);
    // kind is preset to dtForm so that the dtSign rows prove HasContentId writes it. It is only
    // checked when the id is found.
    TCPDocumentType kind = TCPDocumentType::dtForm;
    EXPECT_EQ(patient.HasContentId(c.id, kind), c.found);
    if (c.found) {
      EXPECT_EQ(kind, c.kind);
    }
  }
  // An id already used by one kind can be reused only with that same kind. An unused id fits any
  // kind.
  EXPECT_FALSE(patient.CanUseContentIdWithContentType("abc", TCPDocumentType::dtForm));
  EXPECT_TRUE(patient.CanUseContentIdWithContentType("abc", TCPDocumentType::dtSign));
  EXPECT_FALSE(patient.CanUseContentIdWithContentType("CONSENT", TCPDocumentType::dtSign));
  EXPECT_TRUE(patient.CanUseContentIdWithContentType("new", TCPDocumentType::dtSign));
}

TEST(PatientContentsTest, DocumentToSignIsReadFromItsEntry) {
  TCPContentPDFToSign document;
  document.docType = TCPDocumentType::dtSign;
  document.id = "Lease";
  document.SignatureBoxes = {{1, 10, 20, 30, 40, "Sign here", true}};
  TPatient patient;
  patient.AddValue(document.GetVariableName(), json::WriteObjectText(document, true));
  // Text that is not JSON, and a box the reader refuses, both give null rather than an exception.
  patient.AddValue("doctosign:broken", "{not json");
  patient.AddValue("doctosign:wrong", R"({"SignatureBoxes":[{"colour":"red"}]})");

  // The id lookup ignores case, and the returned document keeps the case its id was stored with.
  auto read = patient.GetContentDocToSign("LEASE");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->id, "Lease");
  EXPECT_EQ(read->SignatureBoxes, document.SignatureBoxes);
  EXPECT_EQ(patient.GetContentDocToSign("broken"), nullptr);
  EXPECT_EQ(patient.GetContentDocToSign("wrong"), nullptr);
  EXPECT_EQ(patient.GetContentDocToSign("missing"), nullptr);
}

TEST(PatientFormsTest, GetFormFindsRegardlessOfCaseAndCreatesOnlyWhenAsked) {
  TPatient patient;
  // Without the create flag, a missing form gives null and adds nothing.
  EXPECT_EQ(patient.GetForm("consent", false), nullptr);
  EXPECT_EQ(patient.Forms.Count(), 0u);
  TFormDataExchange* created = patient.GetForm("Consent", true);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Name, "Consent");
  // A later lookup in any case returns the same object, which keeps the name it was first created
  // with.
  EXPECT_EQ(patient.GetForm("CONSENT", true), created);
  EXPECT_EQ(patient.GetForm("history", true)->Name, "history");
  EXPECT_EQ(patient.Forms.Count(), 2u);
}

TEST(PatientFieldAccessTest, TryGetFieldValue) {
  TPatient patient = UkPatient();
  struct TCase {
    const char* field;
    bool result;
    const char* value;
  };
  // Array members take a 1-based index after a dot. An index past the end, or the bare array name,
  // gives true with an empty value. Index 0, negative numbers, non-numbers, an empty index and an
  // index on a non-array member give false.
  const TCase cases[] = {
      {"dob", true, "1977-07-24"},
      {"DOB", true, "1977-07-24"},
      {"lastName", true, "Whitfield"},
      {"gender", true, "0"},
      {"className", true, "TExactPatientDetailsUK"},
      {"homeAddress.2", true, "Leeds"},
      {"HOMEADDRESS.1", true, "1 High St"},
      {"homeAddress.3", true, ""},
      {"homeAddress", true, ""},
      {"homeAddress.x", false, ""},
      {"homeAddress.0", false, ""},
      {"homeAddress.-1", false, ""},
      {"homeAddress.", false, ""},
      {"lastName.1", false, ""},
      {"nothing", false, ""},
      {"nothing.1", false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.field);
    // value starts as "stale" so that each row shows it is cleared to empty even when the lookup
    // fails.
    std::string value = "stale";
    EXPECT_EQ(patient.TryGetFieldValue(c.field, value), c.result);
    EXPECT_EQ(value, c.value);
  }
  // A default date reads back as an empty string but still counts as found.
  patient.Details()->dob = json::TDateTime();
  std::string value = "stale";
  EXPECT_TRUE(patient.TryGetFieldValue("dob", value));
  EXPECT_EQ(value, "");
}

TEST(PatientFieldAccessTest, TrySetFieldValue) {
  struct TCase {
    const char* field;
    const char* value;
    bool result;
    const char* readBack; // through TryGetFieldValue of the same field
  };
  // Dates accept single-digit parts, spaces as separators and a time part. Day-first texts and
  // empty text are accepted but store no date, so they read back empty.
  const TCase cases[] = {
      {"dob", "1977-7-24", true, "1977-07-24"},
      {"dob", "1977 07 24", true, "1977-07-24"},
      {"dob", "1977-07-24T10:30:00", true, "1977-07-24T10:30:00"},
      {"dob", "24/07/1977", true, ""},
      {"dob", "24-07-1977", true, ""},
      {"dob", "", true, ""},
      {"Gender", "-3", true, "-3"},
      {"lastName", "O'Neil", true, "O'Neil"},
      {"NHSNUMBER", "123", true, "123"},
      {"homeAddress.2", "Headingley", true, "Headingley"},
      {"workaddress.3", "Leeds", true, "Leeds"},
      {"lastName.1", "x", false, ""},
      {"nothing", "x", false, ""},
      {"nothing.1", "x", false, ""},
      {"homeAddress.0", "x", false, ""},
      {"homeAddress.x", "x", false, ""},
      {"homeAddress.1001", "x", false, ""},
  };
  // Index 1001 is refused, so element writes have an upper limit on the index. The read-back check
  // runs only for rows that succeed.
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    // Each row starts from a fresh patient, so earlier writes cannot affect its read-back.
    TPatient patient = UkPatient();
    EXPECT_EQ(patient.TrySetFieldValue(c.field, c.value), c.result);
    std::string value;
    if (c.result) {
      EXPECT_TRUE(patient.TryGetFieldValue(c.field, value));
      EXPECT_EQ(value, c.readBack);
    }
  }
}

TEST(PatientFieldAccessTest, SettingAnElementGrowsTheArrayThroughItsResizeMethod) {
  TPatient patient = UkPatient();
  auto& details = static_cast<TExactPatientDetailsUK&>(*patient.Details());
  details.homeAddress = {"only"};
  // Writing past the end grows the array with empty lines up to the index, here from 1 element to
  // 5.
  EXPECT_TRUE(patient.TrySetFieldValue("homeAddress.5", "fifth"));
  EXPECT_EQ(details.homeAddress, (TStringDynArray{"only", "", "", "", "fifth"}));
}

TEST(PatientFieldAccessTest, ValuesThatCannotBeStoredRaiseFieldAndValue) {
  struct TCase {
    const char* field;
    const char* value;
  };
  // Each row raises EPlainError whose message is the field, then " , ", then the value. The rows
  // are non-numeric, too large and fractional gender values, a different class name, and a single
  // line given for a whole array.
  const TCase cases[] = {
      {"gender", "abc"},       {"gender", "99999999999"}, {"gender", "1.5"},
      {"className", "TOther"}, {"homeAddress", "line"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.field);
    TPatient patient = UkPatient();
    try {
      patient.TrySetFieldValue(c.field, c.value);
      FAIL() << "no error";
    } catch (const EPlainError& e) {
      EXPECT_EQ(e.ClassName(), "Exception");
      EXPECT_EQ(std::string(e.what()), std::string(c.field) + " , " + c.value);
    }
  }
}

TEST(PatientJsonTest, RoundTripKeepsEveryMember) {
  TPatient patient = UkPatient();
  patient.Session = 12;
  patient.Order = 1;
  patient.AddValue("form:consent", R"({"ClassName":"TCPContentForm","id":"consent"})");
  TFormDataExchange* item = patient.GetForm("consent", true);
  item->Data.Append("a", "1");
  item->Data.Append("a", "2");
  item->TriggerAlerts.Append("alert", "x");
  item->SignedPDF = "/srv/sessions/12/0/consent_signed.pdf";

  // Both texts are written the same way, so equality shows that every member survives the read,
  // repeated Data keys included.
  const std::string text = json::WriteObjectText(patient);
  TPatient read;
  json::ReadObject(json::ParseText(text), read);
  EXPECT_EQ(json::WriteObjectText(read), text);
  // Both values under the key "a" are kept as separate entries.
  EXPECT_EQ(read.Forms[0].Data.Count(), 2u);
  EXPECT_EQ(read.Details()->ClassName(), "TExactPatientDetailsUK");
}

} // namespace
} // namespace scrivana
