/*
 * Checks the FP17 family's form-data classes against fixture files and against each other. JSON
 * from json::WriteObjectText and raw name/value pairs from ConvertToRawPairs must match the
 * compacted fixtures, and reading either one back must give the other. SetRawValue is probed name
 * by name: how it parses booleans, integers, dates, currency and text, which names it accepts and
 * what it throws. RevertFromRawPairs, which feeds pairs through it, is probed the same way.
 * Further tests cover Assign between the classes, the host decimal separator in raw pairs, and the
 * XML written by SaveToXML and FillXML.
 */
#include "builtin/builtin_test_support.h"
#include "builtin/cp_fp17_form_data.h"
#include "model/cp_content.h"
#include "platform/text/ascii_text.h"
#include "platform/xml/xml_document.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace scrivana {
namespace {

using json::TDateTime;
using test::CompactJson;
using test::PairsOf;
using test::ReadData;
using test::TBuiltInFormsTest;

// Fills every value the three fixture classes share, using values that need care when written:
// quotes and apostrophes in names, a UTF-8 letter, CRLF line breaks and a date with a time part.
// The fixture files depend on each exact value.
void FillCommon(TCPBuiltInFormData_FP17Base& d) {
  d.Fethnic_group = 13;
  d.Fi_am_18_years = true;
  d.Fcollege_university = "Kingsbridge College";
  d.Fpregnant = true;
  d.Fnhs_certificate_no = "MAT 99/12";
  d.Fdate_baby_born = TDateTime::FromDate(2016, 9, 30);
  d.Fincome_support = true;
  d.Fpers_receiving_benef = "Ruth \"Ruthie\" O'Neill";
  d.Fbirth_pers_receiving = TDateTime::FromDate(1969, 1, 21);
  d.Fnum_pers_receiving = "QQ123456C";
  d.Fnhs_certificate = true;
  d.Fnhs_certificate_num = "TC-0042";
  d.Fhc3_certificate = true;
  // TCurrency keeps four decimal places, as the SetRawValue cases show (-0.0001, 12.3457). So
  // 1028000 is 102.8000 and is written as 102.8.
  d.Fhave_to_pay = json::TCurrency{1028000};
  d.Fhc3_certificate_num = "HC3/7781";
  d.Fdate_today = "12/04/2016";
  d.Fdate_today2 = "13/04/2016";
  d.Fsigning_name = "Ruth O'Neill";
  d.Fsigning_relationship = "Mother";
  d.FNombre = "Zo\xC3\xAB";
  d.FApellidos = "O'Neill";
  d.FDireccion = "Dr A. Patel\r\nBridge Street Dental\r\n1 Bridge Street\r\nTotnes\r\nLOC-17";
  d.FFecNacim = TDateTime::FromDate(2001, 6, 5);
  // TDateTime counts whole days and holds the time of day as the fraction. Adding 9.5/24 of a day
  // puts 09:30 on 12 April 2016.
  d.FFecAlta = TDateTime(TDateTime::FromDate(2016, 4, 12).Days() + 9.5 / 24);
  d.FpatDetailsSignDate = "12/04/2016 09:41";
  d.FpayExemptSignDate = "12/04/2016 09:42";
}

// An FP17 left at its defaults, so the fixtures also pin down every default value.
std::unique_ptr<TCPBuiltInFormData_FP17Base> FreshFP17() {
  return std::make_unique<TCPEFixedFormData_FP17>();
}

// The shared values, then the three values that FP17W declares itself.
std::unique_ptr<TCPBuiltInFormData_FP17Base> FilledFP17W() {
  auto d = std::make_unique<TCPEFixedFormData_FP17W>();
  FillCommon(*d);
  d->Fedt_claim_reference_number = "W-EDT-0099";
  d->Fcompletion_date = TDateTime::FromDate(2016, 5, 3);
  d->Fexemption_under25_over60 = true;
  return d;
}

// The Welsh PR class gets the shared values, plus its claim reference, completion date, universal
// credit and exemption values.
std::unique_ptr<TCPBuiltInFormData_FP17Base> FilledFP17PR_W() {
  auto d = std::make_unique<TCPEFixedFormData_FP17PR_W_R2_0416>();
  FillCommon(*d);
  d->Fedt_claim_reference_number = "EDT-4471";
  d->Fcompletion_date = TDateTime::FromDate(2016, 4, 12);
  d->Funiversal_credit = true;
  d->Fexemption_under25_over60 = true;
  return d;
}

// One data class with the names of its two fixture files: its JSON text and its raw pairs. Both
// files are read through ReadData.
struct TFixtureCase {
  const char* name;
  std::function<std::unique_ptr<TCPBuiltInFormData_FP17Base>()> make;
  const char* json;
  const char* pairs;
};

const TFixtureCase FixtureCases[] = {
    {"fresh FP17", FreshFP17, "fp17_fresh.json", "fp17_fresh_pairs.json"},
    {"filled FP17W", FilledFP17W, "fp17w_filled.json", "fp17w_filled_pairs.json"},
    {"filled FP17PR_W", FilledFP17PR_W, "fp17pr_w_filled.json", "fp17pr_w_filled_pairs.json"},
};

// The fixtures pass through CompactJson, so the files may be laid out freely. Member order and
// values must still match exactly.
TEST_F(TBuiltInFormsTest, JsonAndRawPairsAreWrittenAsTheFixturesShow) {
  for (const TFixtureCase& c : FixtureCases) {
    SCOPED_TRACE(c.name);
    const auto data = c.make();
    EXPECT_EQ(json::WriteObjectText(*data, true), CompactJson(ReadData(c.json)));
    TRawValuePairs pairs;
    data->ConvertToRawPairs(pairs);
    EXPECT_EQ(TPairDynArraySerializer::Writer(pairs), CompactJson(ReadData(c.pairs)));
  }
}

// A posted object and the pairs kept with the patient must carry the same values both ways.
TEST_F(TBuiltInFormsTest, JsonAndRawPairsReadBackIntoTheSameValues) {
  for (const TFixtureCase& c : FixtureCases) {
    SCOPED_TRACE(c.name);
    // ReadNewObject builds the object from the parsed JSON. Its class must be the one the factory
    // makes, which the next line checks.
    const std::unique_ptr<json::TPersistent> posted =
        json::ReadNewObject(json::ParseText(ReadData(c.json)));
    EXPECT_EQ(posted->ClassName(), c.make()->ClassName());
    const auto* fromJson = dynamic_cast<const TCPBuiltInFormData*>(posted.get());
    ASSERT_NE(fromJson, nullptr);
    TRawValuePairs pairs;
    fromJson->ConvertToRawPairs(pairs);
    EXPECT_EQ(TPairDynArraySerializer::Writer(pairs), CompactJson(ReadData(c.pairs)));

    // A new, empty instance of the same class, so its values can only come from the fixture's
    // pairs.
    const std::unique_ptr<json::TPersistent> created = c.make()->ClassInfo().Create();
    auto* fromPairs = dynamic_cast<TCPBuiltInFormData*>(created.get());
    ASSERT_NE(fromPairs, nullptr);
    // PairsOf fails the test if the pairs fixture does not parse.
    fromPairs->RevertFromRawPairs(PairsOf(ReadData(c.pairs)));
    EXPECT_EQ(json::WriteObjectText(*fromPairs, true), CompactJson(ReadData(c.json)));
  }
}

// ConvertToRawPairs updates a pair it writes in place and keeps pairs it does not write. Here
// under_18 stays first with its new text and keep stays second. The FP17's other 35 values follow
// from index 2, which makes 37 pairs.
TEST_F(TBuiltInFormsTest, ConvertToRawPairsReplacesPairsAlreadyInTheList) {
  TRawValuePairs pairs{{"under_18", "stale"}, {"keep", "me"}};
  TCPEFixedFormData_FP17 data;
  data.Funder_18_years = true;
  data.ConvertToRawPairs(pairs);
  ASSERT_EQ(pairs.Count(), 37u);
  EXPECT_EQ(pairs[0], TRawValuePairs::TPair("under_18", "true"));
  EXPECT_EQ(pairs[1], TRawValuePairs::TPair("keep", "me"));
  EXPECT_EQ(pairs[2].first, "ethnic_group");
}

// Raw pairs write currency with the host separator that the scope sets, so 102.8 becomes "102,8";
// JSON keeps the point. Reading back uses the same separator. A text that does not parse leaves
// zero instead of throwing.
TEST_F(TBuiltInFormsTest, CurrencyFollowsTheHostDecimalSeparator) {
  test::THostSeparatorScope comma(",");
  TCPEFixedFormData_FP17 data;
  data.Fhave_to_pay = json::TCurrency{1028000};
  TRawValuePairs pairs;
  data.ConvertToRawPairs(pairs);
  ASSERT_NE(pairs.Find("hc3_patient_fee"), nullptr);
  EXPECT_EQ(*pairs.Find("hc3_patient_fee"), "102,8");
  EXPECT_EQ(json::WriteObject(data)["hc3_patient_fee"].dump(), "102.8") << "JSON is not localised";

  TCPEFixedFormData_FP17 back;
  back.RevertFromRawPairs(pairs);
  EXPECT_EQ(back.Fhave_to_pay, data.Fhave_to_pay);
  back.SetRawValue("hc3_patient_fee", "102.8");
  EXPECT_EQ(back.Fhave_to_pay, json::TCurrency{}) << "a point is no decimal separator here";
}

// What one SetRawValue call leaves in the pair it names (or in another pair, for a name that
// must not be taken as it).
TEST_F(TBuiltInFormsTest, SetRawValueConvertsEachKindOfValue) {
  struct TCase {
    const char* name;
    const char* value;
    const char* pair;     // the pair read back through ConvertToRawPairs
    const char* expected; // its text afterwards
  };
  // The cases trace these rules. Boolean words ignore case, and any nonzero number counts as true
  // ("-1", "2.5"). An integer past the 32-bit range or with trailing letters gives 0. Dates take
  // ISO text in extended or basic form, with or without a time; a foreign-format or impossible
  // date clears the value. Currency rounds to four places (12.34567 gives 12.3457), and a
  // non-number gives 0. Names are case-sensitive, so "Under_18" and "matex_card_n" change nothing,
  // and unknown names are ignored.
  const TCase cases[] = {
      {"under_18", "TRUE", "under_18", "true"},
      {"under_18", "fAlSe", "under_18", "false"},
      {"under_18", "0", "under_18", "false"},
      {"under_18", "-1", "under_18", "true"},
      {"under_18", "2.5", "under_18", "true"},
      {"ethnic_group", "17", "ethnic_group", "17"},
      {"ethnic_group", "-3", "ethnic_group", "-3"},
      {"ethnic_group", "white", "ethnic_group", "0"},
      {"ethnic_group", "12a", "ethnic_group", "0"},
      {"ethnic_group", "2147483648", "ethnic_group", "0"},
      {"patient_dob", "1969-01-21", "patient_dob", "1969-01-21"},
      {"patient_dob", "19690121", "patient_dob", "1969-01-21"},
      {"patient_dob", "1969-01-21T08:15:00", "patient_dob", "1969-01-21T08:15:00"},
      {"patient_dob", "T08:15:30", "patient_dob", "T08:15:30"},
      {"patient_dob", "21/01/1969", "patient_dob", ""},
      {"patient_dob", "1969-02-30", "patient_dob", ""},
      {"hc3_patient_fee", "102.8", "hc3_patient_fee", "102.8"},
      {"hc3_patient_fee", "-0.0001", "hc3_patient_fee", "-0.0001"},
      {"hc3_patient_fee", "12.34567", "hc3_patient_fee", "12.3457"},
      {"hc3_patient_fee", "ten", "hc3_patient_fee", "0"},
      {"MatEx_card_n", " padded \"text\" ", "MatEx_card_n", " padded \"text\" "},
      {"income_employ_support_allowance", "true", "income_employ_support_allowance", "true"},
      {"Under_18", "true", "under_18", "false"},
      {"matex_card_n", "x", "MatEx_card_n", ""},
      {"Completion_date", "2016-05-03", "completion_date", ""},
      {"completion_date", "2016-05-03", "completion_date", "2016-05-03"},
      {"universal_credit", "true", "universal_credit", "true"},
      {"unknown", "1", "under_18", "false"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    // A fresh object for each case, so the pair read back shows only what this one call changed.
    TCPEFixedFormData_FP17PR_EN_R6_0416 data;
    data.SetRawValue(c.name, c.value);
    TRawValuePairs pairs;
    data.ConvertToRawPairs(pairs);
    ASSERT_NE(pairs.Find(c.pair), nullptr);
    EXPECT_EQ(*pairs.Find(c.pair), c.expected);
  }
}

TEST_F(TBuiltInFormsTest, SetRawValueRefusesATextThatIsNoBoolean) {
  // Unlike the integer, date and currency values, a boolean throws EConvertError for each of these
  // texts. They are a word other than true or false, the empty string, nan, inf, a leading space
  // and trailing characters after a digit.
  for (const char* value : {"yes", "", "nan", "inf", " true", "1x"}) {
    SCOPED_TRACE(value);
    TCPEFixedFormData_FP17W data;
    data.Fexemption_under25_over60 = true;
    try {
      data.SetRawValue("exemption_under25_over60", value);
      ADD_FAILURE() << "no error";
    } catch (const json::EConvertError& e) {
      EXPECT_EQ(e.ClassName(), "EConvertError");
      EXPECT_EQ(std::string(e.what()), "'" + std::string(value) + "' is not a valid boolean value");
    }
    // The flag was true before the call, so it staying true shows the throw comes before anything
    // is stored.
    EXPECT_TRUE(data.Fexemption_under25_over60) << "a refused text leaves the value";
  }
}

TEST_F(TBuiltInFormsTest, SetRawValueOfSameNamedValuesReachesTheRightClass) {
  TCPEFixedFormData_FP17W fp17w;
  fp17w.SetRawValue("edt_claim_reference_number", "W-1");
  fp17w.SetRawValue("exemption_under25_over60", "true");
  EXPECT_EQ(fp17w.Fedt_claim_reference_number, "W-1");
  EXPECT_TRUE(fp17w.Fexemption_under25_over60);
  fp17w.SetRawValue("universal_credit", "true"); // not an FP17W value: nothing to change
  fp17w.SetRawValue("income_employ_support_allowance", "true");
  TRawValuePairs pairs;
  fp17w.ConvertToRawPairs(pairs);
  // 35 shared values plus FP17W's three; neither of the extra calls added a pair.
  EXPECT_EQ(pairs.Count(), 38u);
  EXPECT_EQ(pairs.Find("universal_credit"), nullptr);

  // The check names the field of the English PR base class, which the Welsh class inherits. It
  // shows the Welsh SetRawValue stores the claim reference in that inherited field.
  TCPEFixedFormData_FP17PR_W_R2_0416 welsh;
  welsh.SetRawValue("exemption_under25_over60", "1");
  welsh.SetRawValue("edt_claim_reference_number", "EN-1");
  EXPECT_TRUE(welsh.Fexemption_under25_over60);
  EXPECT_EQ(welsh.TCPEFixedFormData_FP17PR_EN_R6_0416::Fedt_claim_reference_number, "EN-1");
}

TEST_F(TBuiltInFormsTest, RevertFromRawPairsAppliesPairsInOrder) {
  TCPEFixedFormData_FP17 data;
  // An empty list changes nothing, so the object still matches the fresh fixture.
  data.RevertFromRawPairs(TRawValuePairs{});
  EXPECT_EQ(json::WriteObjectText(data, true), CompactJson(ReadData("fp17_fresh.json")));

  data.RevertFromRawPairs(
      TRawValuePairs{{"ethnic_group", "3"}, {"college_university", "A"}, {"ethnic_group", "5"}});
  EXPECT_EQ(data.Fethnic_group, 5) << "the later of two pairs of one name wins";
  EXPECT_EQ(data.Fcollege_university, "A");

  const TRawValuePairs failing{
      {"pregnant", "true"}, {"under_18", "maybe"}, {"hc2_certificate_num", "late"}};
  // Pairs go through SetRawValue in list order. The first exception escapes as it is, and nothing
  // is rolled back.
  EXPECT_THROW(data.RevertFromRawPairs(failing), json::EConvertError);
  EXPECT_TRUE(data.Fpregnant) << "values set before the failing pair stay";
  EXPECT_EQ(data.Fhc2_certificate_num, "") << "pairs after the failing one are not applied";
}

TEST_F(TBuiltInFormsTest, AssignCopiesWhatBothClassesShare) {
  const auto source = FilledFP17W();
  TCPEFixedFormData_FP17 target;
  target.Fincome_allowance = true;
  target.Assign(*source);
  // The base-qualified ConvertToRawPairs writes only the shared values, so comparing the two lists
  // checks exactly what Assign has to copy.
  TRawValuePairs got, wanted;
  target.TCPBuiltInFormData_FP17Base::ConvertToRawPairs(got);
  source->TCPBuiltInFormData_FP17Base::ConvertToRawPairs(wanted);
  EXPECT_EQ(got, wanted) << "the 35 common values are copied";
  EXPECT_TRUE(target.Fincome_allowance) << "a value the source lacks stays";

  // The English PR class and FP17W each declare their own claim reference, so Assign from FP17W
  // leaves the English one alone. The Welsh class derives from the English one, so it does hand
  // its value over.
  TCPEFixedFormData_FP17PR_EN_R6_0416 english;
  english.Fedt_claim_reference_number = "mine";
  english.Assign(*source);
  EXPECT_EQ(english.Fedt_claim_reference_number, "mine") << "FP17W's claim number is its own";
  EXPECT_EQ(english.Fethnic_group, 13);

  const auto welsh = FilledFP17PR_W();
  english.Assign(*welsh);
  EXPECT_EQ(english.Fedt_claim_reference_number, "EDT-4471");
  EXPECT_TRUE(english.Funiversal_credit);

  // Assign from an object that is not FP17 form data neither throws nor changes anything, so the
  // JSON text before and after must be equal.
  TCPEFixedFormData_FP17W untouched;
  const std::string before = json::WriteObjectText(untouched);
  TCPContentForm notFormData;
  notFormData.displayName = "x";
  EXPECT_NO_THROW(untouched.Assign(notFormData));
  EXPECT_EQ(json::WriteObjectText(untouched), before);
}

// Compares element names and texts in order; the fixture's layout does not matter.
void ExpectSameElements(pugi::xml_node got, pugi::xml_node wanted) {
  EXPECT_STREQ(got.name(), wanted.name());
  // Walks both child lists in step and stops at the shorter one. The check after the loop catches
  // an element left over on either side.
  auto g = got.children().begin(), w = wanted.children().begin();
  for (; g != got.children().end() && w != wanted.children().end(); ++g, ++w) {
    SCOPED_TRACE(w->name());
    EXPECT_STREQ(g->name(), w->name());
    EXPECT_STREQ(g->text().get(), w->text().get());
  }
  EXPECT_EQ(g == got.children().end(), w == wanted.children().end()) << "element count differs";
}

TEST_F(TBuiltInFormsTest, SaveToXMLWritesTheValuesTheExportHolds) {
  const test::TTempFolder folder;
  const auto data = FilledFP17PR_W();
  // The file is loaded back and its declaration checked: version 1.0 and a UTF-8 encoding in any
  // letter case. Then its elements are compared with the fixture.
  data->SaveToXML(folder / "fp17.xml");
  const pugi::xml_document got = xml::LoadFile(folder / "fp17.xml");
  const pugi::xml_node declaration = got.first_child();
  ASSERT_EQ(declaration.type(), pugi::node_declaration);
  EXPECT_STREQ(declaration.attribute("version").value(), "1.0");
  EXPECT_TRUE(text::EqualsIgnoreCase(declaration.attribute("encoding").value(), "utf-8"));
  const pugi::xml_document wanted = xml::LoadText(ReadData("fp17pr_w_filled.xml"));
  ExpectSameElements(got.document_element(), wanted.document_element());
}

TEST_F(TBuiltInFormsTest, FillXMLOfEachKindEndsWithItsOwnValues) {
  struct TCase {
    std::function<std::unique_ptr<TCPBuiltInFormData_FP17Base>()> make;
    std::vector<std::string> tail; // the last elements, in order
    std::size_t count;
  };
  // Every tail starts at acceptance_date and then lists the values of each class's own data. FP17
  // writes 33 elements, FP17W 35 and the English PR class 36.
  const TCase cases[] = {
      {FreshFP17, {"acceptance_date", "income_employ_support_allowance"}, 33},
      {FilledFP17W,
       {"acceptance_date", "edt_claim_reference_number", "completion_date",
        "exemption_under25_over60"},
       35},
      {[] { return std::make_unique<TCPEFixedFormData_FP17PR_EN_R6_0416>(); },
       {"acceptance_date", "income_employ_support_allowance", "edt_claim_reference_number",
        "completion_date", "universal_credit"},
       36},
  };
  for (const TCase& c : cases) {
    const auto data = c.make();
    SCOPED_TRACE(data->ClassName());
    pugi::xml_document document;
    data->FillXML(document.append_child("XML"));
    std::vector<std::string> names;
    for (pugi::xml_node child : document.document_element().children())
      names.push_back(child.name());
    ASSERT_EQ(names.size(), c.count);
    // The last tail.size() names, cut from the end of the list and compared in order.
    EXPECT_EQ(std::vector<std::string>(names.end() - c.tail.size(), names.end()), c.tail);
  }
}

} // namespace
} // namespace scrivana
