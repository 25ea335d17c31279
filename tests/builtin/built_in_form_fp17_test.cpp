/*
 * Checks how the FP17 built-in form kinds publish into a contents XML document. The fixture fills
 * in site details and a patient. Add looks a kind up by id and has it add or refresh its section,
 * whose <initial_values> child holds the form's values as JSON in CDATA. Tests compare whole
 * documents with stored data files after both pass through the same XML load and print, check
 * which stored pairs survive a refresh, what is written without patient details, and which JSON
 * FeedFrom accepts.
 */
#include "builtin/built_in_form_fp17.h"
#include "builtin/builtin_test_support.h"
#include "model/patient_details.h"
#include "platform/xml/xml_document.h"

#include <gtest/gtest.h>

namespace scrivana {
namespace {

using test::ReadData;

// A document with one unrelated section, which each Add must leave in place.
constexpr char StartDocument[] = R"(<contents>
  <section type="form"><desc>History</desc><form id="history"/></section>
</contents>)";

class TFP17PublicationTest : public test::TBuiltInFormsTest {
protected:
  TFP17PublicationTest() {
    TDentalServiceProviderDetails& site = *FSession.SiteDetails;
    site.Provider = "Dr A. Patel";
    site.PracticeName = "Bridge Street Dental";
    site.PracticeAddress = {"1 Bridge Street", "Totnes"};
    site.NHSLocation = "LOC-17";
    SetPatient("Zo\xC3\xAB");
    FForm.displayName = "Patient declaration";
    FForm.isBuiltIn = true;
    FForm.id = "FP17";
  }

  void SetPatient(std::string firstName) {
    TPatientDetails details;
    details.firstName = std::move(firstName);
    details.lastName = "O'Neill";
    details.dob = json::TDateTime::FromDate(2001, 6, 5);
    FPatient.SetDetails(details);
  }

  void Add(const char* formId, pugi::xml_document& document, TRawValuePairs* initialValues,
           bool changeFilledToTrue) {
    std::unique_ptr<TBuiltInForm> form;
    ASSERT_TRUE(TBuiltInFormsManager::TryGetForm(formId, form));
    form->AddBuiltInFormToContentXML(document.document_element(), FForm, initialValues, FSession,
                                     FPatient, changeFilledToTrue);
  }

  // Loading and printing the expected text puts it in the same form as xml::ToText of the document
  // under test, so the comparison ignores layout.
  static std::string Normalised(std::string_view xmlText) {
    return xml::ToText(xml::LoadText(xmlText));
  }

  // The JSON text kept in the section of that type.
  static std::string StoredValues(const pugi::xml_document& document, const char* type) {
    return xml::CDataText(document.document_element()
                              .find_child_by_attribute("section", "type", type)
                              .child("initial_values"));
  }

  TSQLContentSession FSession;
  TPatient FPatient;
  TCPContentForm FForm;
};

TEST_F(TFP17PublicationTest, WritesOneSectionAndRefreshesItInPlace) {
  pugi::xml_document document = xml::LoadText(StartDocument);
  // patient_forename is refreshed from the patient and replaces "stale" in place, while
  // ethnic_group is kept.
  TRawValuePairs initial{{"patient_forename", "stale"}, {"ethnic_group", "1"}};
  Add("fp17", document, &initial, false);
  EXPECT_EQ(xml::ToText(document), Normalised(ReadData("contents_fp17_first.xml")));
  EXPECT_EQ(TPairDynArraySerializer::Writer(initial), StoredValues(document, "fp17"))
      << "the caller's list holds the refreshed pairs, the first replaced in place";

  // The second and third Add use the id in other letter cases and must find the same section
  // rather than add another.
  SetPatient("Zoey");
  FForm.displayName = "Declaration (updated)";
  // The filled flag set here sticks: the next Add, passing false, leaves the document unchanged.
  Add("FP17", document, nullptr, true);
  const std::string refreshed = Normalised(ReadData("contents_fp17_refreshed.xml"));
  EXPECT_EQ(xml::ToText(document), refreshed);

  Add("Fp17", document, nullptr, false);
  EXPECT_EQ(xml::ToText(document), refreshed) << "filled stays, and nothing is duplicated";
}

TEST_F(TFP17PublicationTest, EachKindHasASectionOfItsLowerCaseId) {
  pugi::xml_document document = xml::LoadText("<contents/>");
  // "fp17w" repeats FP17W in another letter case, so five Adds give four sections, each typed by
  // its lower-case id.
  for (const char* id : {"FP17", "FP17W", "FP17PR_EN_R6_0416", "FP17PR_W_R2_0416", "fp17w"})
    Add(id, document, nullptr, false);
  std::vector<std::string> types;
  for (pugi::xml_node section : document.document_element().children("section"))
    types.push_back(section.attribute("type").value());
  EXPECT_EQ(types,
            (std::vector<std::string>{"fp17", "fp17w", "fp17pr_en_r6_0416", "fp17pr_w_r2_0416"}));
}

// Stored pairs come back, except those refreshed from the session and the patient, which are
// dropped whatever their letter case and added again at the end.
TEST_F(TFP17PublicationTest, StoredPairsLoseTheirRefreshedNames) {
  // The refreshed pairs always come last, in this order. provider_details joins the provider,
  // practice name, address lines and location with CR LF.
  const std::string refreshedTail =
      R"("provider_details":"Dr A. Patel\r\nBridge Street Dental\r\n1 Bridge Street\r\nTotnes\r\nLOC-17",)"
      R"("patient_forename":"Zoë","patient_surname":"O'Neill","patient_dob":"2001-06-05"})";
  struct TCase {
    const char* name;
    const char* stored; // CDATA text of the section before
    std::string after;
  };
  // In the third case, reading stops at "under_18":true, a value that is not a string.
  // ethnic_group before it is kept, patient_forename before it is dropped as a refreshed name, and
  // everything after it is lost.
  const TCase cases[] = {
      {"names in any letter case",
       R"({"PATIENT_FORENAME":"old","ethnic_group":"4","Patient_Dob":"1990-01-01",)"
       R"("provider_details":"x","patient_Surname":"y","under_18":"true"})",
       R"({"ethnic_group":"4","under_18":"true",)" + refreshedTail},
      {"nothing stored yet", "", "{" + refreshedTail},
      {"a text that is no pair object keeps the pairs before the fault",
       R"({"ethnic_group":"4","patient_forename":"old","under_18":true,"pregnant":"true"})",
       R"({"ethnic_group":"4",)" + refreshedTail},
      {"no JSON at all", "not json", "{" + refreshedTail},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    pugi::xml_document document = xml::LoadText("<contents><section type=\"fp17\"><initial_values/>"
                                                "</section></contents>");
    // An empty stored text leaves <initial_values> with no CDATA at all.
    if (*c.stored)
      xml::SetCData(document.document_element().child("section").child("initial_values"), c.stored);
    Add("FP17", document, nullptr, false);
    EXPECT_EQ(StoredValues(document, "fp17"), c.after);
  }
}

TEST_F(TFP17PublicationTest, ValuesOfAPatientWithoutDetailsAreLeftOut) {
  TPatient noDetails;
  pugi::xml_document document = xml::LoadText("<contents/>");
  std::unique_ptr<TBuiltInForm> form;
  ASSERT_TRUE(TBuiltInFormsManager::TryGetForm("FP17", form));
  TRawValuePairs initial;
  form->AddBuiltInFormToContentXML(document.document_element(), FForm, &initial, FSession,
                                   noDetails, false);
  // Without patient details, only provider_details, taken from the site, is given back.
  ASSERT_EQ(initial.Count(), 1u);
  EXPECT_EQ(initial[0].first, "provider_details");
  // A null parent node is refused with std::invalid_argument.
  EXPECT_THROW(form->AddBuiltInFormToContentXML(pugi::xml_node(), FForm, &initial, FSession,
                                                noDetails, false),
               std::invalid_argument);
}

TEST_F(TFP17PublicationTest, FeedFromTakesOnlyAPairObject) {
  struct TCase {
    const char* json;
    bool taken;
  };
  // A text is taken only when it is a whole JSON object whose ClassName is TRawValuePairs,
  // wherever that member stands, and every other value is a string. A missing or other class, a
  // boolean value, an array, a cut-off object and an empty text are each refused.
  const TCase cases[] = {
      {R"({"ClassName":"TRawValuePairs","under_18":"true","extra":"1"})", true},
      {R"({"under_18":"true","ClassName":"TRawValuePairs","extra":"1"})", true},
      {R"({"ClassName":"TRawValuePairs","under_18":true})", false},
      {R"({"under_18":"true","extra":"1"})", false},
      {R"({"ClassName":"TCPContentForm","id":"x"})", false},
      {R"({"ClassName":"TNoSuchClass","under_18":"true"})", false},
      {R"(["ClassName","TRawValuePairs"])", false},
      {R"({"ClassName":"TRawValuePairs","under_18":"true")", false},
      {"", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.json);
    TFormDataExchange exchange;
    exchange.Name = "before";
    exchange.Data = TRawValuePairs{{"extra", "0"}, {"kept", "yes"}};
    std::unique_ptr<TBuiltInForm> form;
    ASSERT_TRUE(TBuiltInFormsManager::TryGetForm("fp17w", form));
    form->FeedFrom(c.json, exchange);
    // A taken text renames the exchange to the form's Id and merges the pairs. "extra" is
    // overwritten in place, "kept" stays, and the new "under_18" goes at the end. A refusal leaves
    // both name and data as they were.
    if (c.taken) {
      EXPECT_EQ(exchange.Name, "FP17W");
      EXPECT_EQ(exchange.Data,
                (TRawValuePairs{{"extra", "1"}, {"kept", "yes"}, {"under_18", "true"}}));
    } else {
      EXPECT_EQ(exchange.Name, "before");
      EXPECT_EQ(exchange.Data, (TRawValuePairs{{"extra", "0"}, {"kept", "yes"}}));
    }
  }
}

} // namespace
} // namespace scrivana
