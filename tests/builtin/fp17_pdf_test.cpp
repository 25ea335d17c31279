// CreatePDF of the four FP17 kinds, as the form manager calls it: the printed kinds from the
// compiled-in layouts, the coordinate kinds from the base PDFs and coordinates files the build
// makes (FP17BlankForms) into <build>/FormTpls.
#include "builtin/built_in_form_fp17.h"
#include "builtin/builtin_test_support.h"
#include "builtin/cp_fp17_form_data.h"
#include "builtin/pdf_generator.h"
#include "builtin/pdf_pages.h"
#include "model/model_errors.h"
#include "reports/report_engine.h"
#include "reports/report_template_format.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace scrivana::test {
namespace {

// The build's output folder of base PDFs and coordinates files. CreatePdf reads the coordinate
// kinds from it unless it is given another folder, and the error test copies single files out of
// it into a temporary folder.
const std::filesystem::path ShippedTemplates =
    std::filesystem::path(SCRIVANA_BINARY_DIR) / "FormTpls";
// The source tree's .rtm layouts of the two coordinate kinds. The tests read them to learn where
// each data-bound element sits on the page and which member it shows.
const std::filesystem::path CoordinateLayouts =
    std::filesystem::path(SCRIVANA_SOURCE_DIR) / "src/blankforms/layouts";

// Takes any data type FillFp17Sample accepts and adds ethnic group 7 and the under-18 flag to the
// sample. That is why every coordinate case expects "ethnic_group" marked with "7" and "under_18"
// marked with "true".
template <class T> void Fill(T& data) {
  FillFp17Sample(data);
  data.Fethnic_group = 7;
  data.Funder_18_years = true;
}

// Looks the form up by id through the manager and lets the form make its own data object. It has
// fill set the members, then returns the bytes CreatePDF wrote into the string stream.
std::string CreatePdf(std::string_view id, const std::function<void(TCPBuiltInFormData&)>& fill,
                      const std::filesystem::path& folder = ShippedTemplates) {
  std::unique_ptr<TBuiltInForm> form;
  EXPECT_TRUE(TBuiltInFormsManager::TryGetForm(id, form)) << id;
  std::unique_ptr<TCPBuiltInFormData> data = form->CreateData();
  fill(*data);
  std::ostringstream out;
  form->CreatePDF(*data, folder, out);
  return out.str();
}

void FillW(TCPBuiltInFormData& base) {
  // A dynamic_cast to a reference throws std::bad_cast when the form's data is another type, so
  // handing FillW to the wrong id fails loudly.
  auto& data = dynamic_cast<TCPEFixedFormData_FP17PR_W_R2_0416&>(base);
  Fill(data);
  // These values reappear in the coordinate test. The reference prints as "EDT777", and 3 May 2016
  // prints as the Completion_date digits "03052016": day, then month, then year.
  data.Fedt_claim_reference_number = "EDT777";
  data.Fcompletion_date = json::TDateTime::FromDate(2016, 5, 3);
  // Each flag set here is one of the Welsh case's Checked entries, expected to mark its box with
  // "true".
  data.Funiversal_credit = true;
  data.Fexemption_under25_over60 = true;
}

void FillEn(TCPBuiltInFormData& base) {
  auto& data = dynamic_cast<TCPEFixedFormData_FP17PR_EN_R6_0416&>(base);
  Fill(data);
  data.Fedt_claim_reference_number = "EDT777";
  data.Fcompletion_date = json::TDateTime::FromDate(2016, 5, 3);
  data.Funiversal_credit = true;
  // The one flag that differs from FillW. It marks "income_employ_support_allowance" in the
  // English case, where FillW marks "Exemption_under25_over60".
  data.Fincome_allowance = true;
}

class TFP17PdfTest : public TBuiltInFormsTest {};

TEST_F(TFP17PdfTest, EveryKindGivesAWholeDocument) {
  struct TCase {
    std::string Id;
    std::function<void(TCPBuiltInFormData&)> Fill;
    int Pages;
    std::string Code; // the form code of the heading
  };
  // The compiled-in kinds print one page. A coordinate kind keeps every page of its base PDF, so
  // its expected count is read from that shipped file. Code is "PR" for the English kinds and
  // "PRW" for the Welsh ones.
  const TCase cases[] = {
      {"FP17", [](auto& d) { Fill(dynamic_cast<TCPEFixedFormData_FP17&>(d)); }, 1, "PR"},
      {"fp17w", [](auto& d) { Fill(dynamic_cast<TCPEFixedFormData_FP17W&>(d)); }, 1, "PRW"},
      {"FP17PR_EN_R6_0416", FillEn,
       PdfPageCount(ReadFile(ShippedTemplates / "FP17PR_EN_R6_0416.pdf")), "PR"},
      {"FP17PR_W_R2_0416", FillW, PdfPageCount(ReadFile(ShippedTemplates / "FP17PR_W_R2_0416.pdf")),
       "PRW"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    const std::string pdf = CreatePdf(c.Id, c.Fill);
    // An empty report from QpdfProblems is the pass condition; any text it returns shows in the
    // failure.
    EXPECT_EQ(QpdfProblems(pdf), "");
    EXPECT_EQ(PdfPageCount(pdf), c.Pages);
    // Every kind, built-in or coordinate, must come out as landscape A4: 297 by 210, within 0.1.
    const auto [width, height] = PdfPageSize(pdf);
    EXPECT_NEAR(width, 297, 0.1);
    EXPECT_NEAR(height, 210, 0.1);
    const std::vector<TPdfWord> words = PdfWords(pdf);
    // Each sample word must be printed exactly once, so a value drawn twice, or lost, fails here.
    for (const char* word : {"Okonkwo", "Adaeze", "Westfield", "HC3NUM", "Father"})
      EXPECT_EQ(WordsNamed(words, word).size(), 1u) << word;
    EXPECT_EQ(WordsNamed(words, c.Code).size(), 1u);
  }
}

// What each data-bound element of a coordinate layout shows once filled, read back with pdftotext
// inside the element's box.
struct TExpected {
  std::map<std::string, std::string> Texts;   // member -> the words printed
  std::map<std::string, std::string> Digits;  // date member -> its digits left to right
  std::map<std::string, std::string> Checked; // member -> the booleanTrue of its marked box
};

// Walks the layout's detail elements in order and moves each element's band-relative bounds onto
// the page. The pdftotext words whose centre falls in the box, widened by 0.3 on every side, are
// joined into the element's text. Check boxes must show a single "X" only where expected, and
// texts and memos must equal their expected words. A date's digits are gathered across its
// single-digit elements and compared at the end. Other elements are passed over.
void ExpectEveryElementFilled(const std::string& pdf, const reports::TReportTemplate& layout,
                              const TExpected& expected) {
  const std::vector<TPdfWord> words = PdfWords(pdf);
  // Element bounds are relative to their band. Adding the band's left and top origins gives the
  // page position that the pdftotext word boxes are measured in.
  const reports::TBandOrigins origins = reports::TReportEngine::BandOrigins(layout);
  std::map<std::string, std::string> digitsSeen;
  int checked = 0;
  for (const reports::TReportElement& element : layout.Detail.Elements) {
    const reports::TBounds b{origins.Left + element.Bounds.X, origins.DetailTop + element.Bounds.Y,
                             element.Bounds.W, element.Bounds.H};
    std::vector<TPdfWord> inside;
    for (const TPdfWord& word : words) {
      const double cx = (word.XMin + word.XMax) / 2;
      const double cy = (word.YMin + word.YMax) / 2;
      // A word belongs to a box by its centre, so a value that spills past the box's edge still
      // counts. The 0.3 slack keeps a word whose centre lies right on an edge.
      if (cx > b.X - 0.3 && cx < b.X + b.W + 0.3 && cy > b.Y - 0.3 && cy < b.Y + b.H + 0.3)
        inside.push_back(word);
    }
    std::string text;
    for (const TPdfWord& word : inside)
      text += (text.empty() ? "" : " ") + word.Text;
    SCOPED_TRACE(element.Name + ": \"" + text + "\"");
    if (const auto* box = std::get_if<reports::TDbCheckBox>(&element.Body)) {
      const auto marked = expected.Checked.find(box->Binding.Field);
      // A box is wanted only when its bound member is listed and the listed value equals the box's
      // BooleanTrue. With ethnic_group at "7", only the group's box whose BooleanTrue is "7" may
      // show X; every other box of the group must be empty.
      const bool wanted = marked != expected.Checked.end() && marked->second == box->BooleanTrue;
      // Adds 1 for each wanted box. The final count equals Checked.size() only when each listed
      // member found exactly one box.
      checked += wanted;
      // An ASSERT here returns from this helper, so the first wrongly marked box ends the check of
      // the whole layout.
      ASSERT_EQ(text, wanted ? "X" : "");
      if (wanted) {
        // The text is "X", a single word, so inside[0] is the mark. Its centre must lie within 0.5
        // of the box's centre, both across and down.
        EXPECT_NEAR((inside[0].XMin + inside[0].XMax) / 2, b.X + b.W / 2, 0.5) << "centred";
        EXPECT_NEAR((inside[0].YMin + inside[0].YMax) / 2, b.Y + b.H / 2, 0.5) << "centred";
      }
      continue;
    }
    std::string field;
    bool digit = false;
    if (const auto* dbText = std::get_if<reports::TDbText>(&element.Body)) {
      field = dbText->Binding.Field;
      // A member listed in Digits is spread over several single-digit elements. Their texts are
      // appended in the layout's element order and compared whole at the end.
      digit = expected.Digits.count(field) != 0;
    } else if (const auto* memo = std::get_if<reports::TDbMemo>(&element.Body)) {
      field = memo->Binding.Field;
    } else {
      // Labels, shapes and other unbound elements are not checked.
      continue;
    }
    if (digit) {
      digitsSeen[field] += text;
    } else {
      // Every bound text or memo needs an expected entry, so a bound element added to the layout
      // without one fails here. The words must then match exactly, spaces included.
      ASSERT_TRUE(expected.Texts.count(field)) << field << " has no expected text";
      EXPECT_EQ(text, expected.Texts.at(field));
    }
    // Only the first word's left and top are checked: a value must start within 0.5 of its box's
    // top-left corner.
    if (!inside.empty()) {
      EXPECT_NEAR(inside[0].XMin, b.X, 0.5);
      EXPECT_NEAR(inside[0].YMin, b.Y, 0.5);
    }
  }
  // Comparing the maps whole catches a date with a digit lost or doubled. It also catches a listed
  // date that has no elements in the layout.
  EXPECT_EQ(digitsSeen, expected.Digits);
  EXPECT_EQ(checked, static_cast<int>(expected.Checked.size()));
}

// Traced: FillEn and FillW set the completion date to 3 May 2016. The Completion_date elements
// must then read 0, 3, 0, 5, 2, 0, 1, 6 in element order, giving "03052016".
TEST_F(TFP17PdfTest, TheCoordinateKindsFillEveryElementOfOurLayout) {
  TExpected expected;
  expected.Texts = {{"provider_details", "Riverside Dental"},
                    {"patient_surname", "Okonkwo"},
                    {"patient_forename", "Adaeze"},
                    {"EDT_claim_reference_number", "EDT777"},
                    {"college_university", "Westfield"},
                    {"MatEx_card_n", "MAT123"},
                    {"pers_receiving_benef", "Chidi"},
                    {"nin_pers_receiving", "QQ123456C"},
                    {"hc2_certificate_num", "HC2NUM"},
                    {"nhs_tax_excempt_cert_num", "NHSNUM"},
                    {"hc3_patient_fee", "12.5"},
                    {"hc3_certificate_num", "HC3NUM"},
                    {"filling_date", "01/04/2016"},
                    {"filling_date2", "02/04/2016"},
                    {"alt_signer_name", "Ngozi"},
                    {"alt_signer_relship", "Mother"},
                    {"alt_signer_name2", "Emeka"},
                    {"alt_signer_relship2", "Father"}};
  expected.Digits = {{"patient_dob", "21011969"},
                     {"acceptance_date", "25042016"},
                     {"Completion_date", "03052016"},
                     {"date_baby_born_due", "10022016"},
                     {"dob_pers_receiving", "15031970"}};
  struct TCase {
    std::string Id;
    std::function<void(TCPBuiltInFormData&)> Fill;
    std::map<std::string, std::string> Checked;
  };
  // The checked members differ only where FillEn and FillW differ. The other three come from Fill
  // and from the universal credit flag that both set.
  const TCase cases[] = {
      {"FP17PR_EN_R6_0416",
       FillEn,
       {{"under_18", "true"},
        {"Universal_credit", "true"},
        {"income_employ_support_allowance", "true"},
        {"ethnic_group", "7"}}},
      {"FP17PR_W_R2_0416",
       FillW,
       {{"under_18", "true"},
        {"Universal_credit", "true"},
        {"Exemption_under25_over60", "true"},
        {"ethnic_group", "7"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    // expected is shared by every case of both loops; only Checked is swapped per kind.
    expected.Checked = c.Checked;
    ExpectEveryElementFilled(
        CreatePdf(c.Id, c.Fill),
        reports::TReportTemplateFormat::ReadFile(CoordinateLayouts / (c.Id + ".rtm")), expected);
  }

  // The tablet writes the signing dates with their time of day; an en-GB service prints them as
  // the same short dates.
  RegisterFP17BuiltInForms(2057);
  // The same expectations hold after registering with 2057. A signing date written as "2016-04-01
  // 09:30:12" or as "2016-04-02T17:05:00" must still print as "01/04/2016" and "02/04/2016", the
  // filling_date and filling_date2 texts.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id + " with the tablet's signing dates");
    expected.Checked = c.Checked;
    const auto fill = [&c](TCPBuiltInFormData& base) {
      c.Fill(base);
      // Both coordinate data types must be reachable as TCPEFixedFormData_FP17, or this cast
      // throws std::bad_cast. The dates are set after c.Fill, so they replace whatever it set.
      auto& data = dynamic_cast<TCPEFixedFormData_FP17&>(base);
      data.Fdate_today = "2016-04-01 09:30:12";
      data.Fdate_today2 = "2016-04-02T17:05:00";
    };
    ExpectEveryElementFilled(
        CreatePdf(c.Id, fill),
        reports::TReportTemplateFormat::ReadFile(CoordinateLayouts / (c.Id + ".rtm")), expected);
  }
  // Puts back the registration made without an argument, so tests run later in the same process do
  // not see the 2057 one.
  RegisterFP17BuiltInForms();
}

TEST_F(TFP17PdfTest, TheBlankBasePdfsPrintEveryWordWholeAndApart) {
  for (const char* id : {"FP17PR_EN_R6_0416", "FP17PR_W_R2_0416"}) {
    SCOPED_TRACE(id);
    const reports::TReportTemplate layout =
        reports::TReportTemplateFormat::ReadFile(CoordinateLayouts / (std::string(id) + ".rtm"));
    // The blank base PDF's words are checked against the layout's static wording.
    ExpectWholeWordsApart(PdfWords(ReadFile(ShippedTemplates / (std::string(id) + ".pdf"))),
                          StaticWords(layout));
    // Filled, the values sit apart from the wording too.
    ExpectWholeWordsApart(
        PdfWords(CreatePdf(id, std::string(id).find("_W_") != std::string::npos ? FillW : FillEn)),
        {});
  }
}

// The coordinates files name the signature fields the signer places its stamps by: whole
// millimetres inside the layout's signature boxes.
TEST_F(TFP17PdfTest, TheCoordinatesFilesNameTheSignatureFields) {
  for (const char* id : {"FP17PR_EN_R6_0416", "FP17PR_W_R2_0416"}) {
    SCOPED_TRACE(id);
    // The coordinates file must be a JSON array. Its entries whose widget kind is "signature" are
    // kept by name, and exactly two must exist.
    const json::TJson fields =
        json::ParseText(ReadFile(ShippedTemplates / (std::string(id) + ".json")));
    ASSERT_TRUE(fields.is_array());
    std::map<std::string, json::TJson> signatures;
    for (const json::TJson& field : fields)
      if (field.contains("widget") && field["widget"]["kind"] == "signature")
        signatures[field["name"].get<std::string>()] = field;
    ASSERT_EQ(signatures.size(), 2u);
    const json::TJson& first = signatures.at("patDetailsSign");
    // The dumped text must match exactly, member order included.
    EXPECT_EQ(json::Dump(first), R"({"name":"patDetailsSign","x":9,"y":135,)"
                                 R"("boundingbox":{"x":0,"y":0,"w":94,"h":10},)"
                                 R"("widget":{"kind":"signature"}})");
    const json::TJson& second = signatures.at("payExemptSign");
    EXPECT_EQ(json::Dump(second), R"({"name":"payExemptSign","x":165,"y":182,)"
                                  R"("boundingbox":{"x":0,"y":0,"w":85,"h":8},)"
                                  R"("widget":{"kind":"signature"}})");
  }
}

// Each case sets up a temporary folder in which one of the two files is missing or unusable.
// CreatePDF must throw an EServiceError of the given class whose message starts with the given
// text, and must write nothing to the stream.
TEST_F(TFP17PdfTest, ACoordinateKindFailsClearlyWhenItsFilesCannotBeUsed) {
  struct TCase {
    std::string Name;
    std::function<void(TTempFolder&)> Prepare;
    std::string ClassName;
    std::string Message; // a start of the message; the folder stands for "<folder>"
  };
  // Only the Welsh coordinate kind is used in these cases.
  const std::string id = "FP17PR_W_R2_0416";
  const auto copy = [&](TTempFolder& folder, const std::string& extension) {
    folder.Write(id + extension, ReadFile(ShippedTemplates / (id + extension)));
  };
  const TCase cases[] = {
      {"no coordinates file", [&](TTempFolder& f) { copy(f, ".pdf"); }, "EFOpenError",
       "Cannot open file \"<folder>/" + id + ".json\". The system cannot find the file specified."},
      {"coordinates that are not JSON",
       [&](TTempFolder& f) {
         copy(f, ".pdf");
         f.Write(id + ".json", "[{\"name\":");
       },
       "Exception", "Error parsing JSON"},
      {"no base PDF", [&](TTempFolder& f) { copy(f, ".json"); }, "EBasePdfError",
       "The base PDF \"<folder>/" + id + ".pdf\" does not exist or cannot be read"},
      {"a damaged base PDF",
       [&](TTempFolder& f) {
         copy(f, ".json");
         // The first 2000 bytes of the shipped PDF make a file that begins like a PDF but cannot
         // be read. Only the start of the message is compared, because the reason after the colon
         // comes from the PDF reader.
         f.Write(id + ".pdf", ReadFile(ShippedTemplates / (id + ".pdf")).substr(0, 2000));
       },
       "EBasePdfError", "The base PDF \"<folder>/" + id + ".pdf\" is damaged: "},
      {"a protected base PDF",
       [&](TTempFolder& f) {
         copy(f, ".json");
         f.Write(id + ".pdf", Encrypted(ReadFile(ShippedTemplates / (id + ".pdf"))));
       },
       "EBasePdfError", "The base PDF \"<folder>/" + id + ".pdf\" is protected by a password"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    c.Prepare(folder);
    std::string message = c.Message;
    // 8 is the length of "<folder>", so the temporary folder's path replaces exactly the
    // placeholder.
    if (const auto at = message.find("<folder>"); at != std::string::npos)
      message.replace(at, 8, folder.Path().string());
    std::unique_ptr<TBuiltInForm> form;
    ASSERT_TRUE(TBuiltInFormsManager::TryGetForm(id, form));
    const auto data = form->CreateData();
    std::ostringstream out;
    try {
      form->CreatePDF(*data, folder.Path(), out);
      // Reached only when CreatePDF returned without throwing.
      ADD_FAILURE() << "no error";
    } catch (const EServiceError& e) {
      EXPECT_EQ(e.ClassName(), c.ClassName);
      EXPECT_TRUE(std::string(e.what()).starts_with(message)) << e.what();
    }
    // The stream must stay empty: a failure leaves no partial document behind.
    EXPECT_EQ(out.str(), "");
  }
}

} // namespace
} // namespace scrivana::test
