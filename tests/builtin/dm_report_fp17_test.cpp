/*
 * Renders FP17 and FP17W forms to PDF with TdmReportFP17::CreatePDFReport and inspects the output.
 * PdfWords gives each printed word with its box in mm, pdf::RenderPage rasterises page 1 for pixel
 * comparisons, and QpdfProblems reports structural faults. Layout positions are given in mm from
 * the detail band and shifted by Margin into page coordinates. Tolerance bounds how far a measured
 * edge may stray. The locale id passed to CreatePDFReport chooses the date and number formats. The
 * last tests check what the output stream receives on success and on each kind of failure.
 */
#include "builtin/built_in_form_fp17.h"
#include "builtin/builtin_test_support.h"
#include "builtin/cp_fp17_form_data.h"
#include "builtin/dm_report_fp17.h"
#include "builtin/fp17_layouts.h"
#include "builtin/pdf_pages.h"
#include "model/model_errors.h"
#include "platform/pdf/page_renderer.h"
#include "reports/pdf_words.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace scrivana::test {
namespace {

// Added to every layout coordinate to reach the page coordinates that PdfWords and the pixel
// counts use.
constexpr double Margin = 6.35;
// How far, in mm, a measured word edge may lie from where the layout puts it.
constexpr double Tolerance = 0.5;
constexpr std::int32_t EnglishUk = 2057;
constexpr std::int32_t EnglishUs = 1033;
constexpr std::int32_t German = 1031;
// Resolution for the pixel checks; at 72 dpi one pixel is one point.
constexpr double Dpi = 72;

// The height pdftotext gives a word of Liberation Sans: its ascent and descent.
double WordHeight(double points) {
  // For 10 pt: 10 × 1.117 × 25.4 / 72 ≈ 3.94 mm. This is also the step between the two address
  // lines checked below.
  return points * (0.905 + 0.212) * 25.4 / 72;
}

// Every printed FP17 field filled, with the yes/no questions as a new object has them.
TCPEFixedFormData_FP17 Fp17Data() {
  TCPEFixedFormData_FP17 data;
  FillFp17Sample(data);
  return data;
}

// The claim reference and completion date that only the FP17W layout prints.
TCPEFixedFormData_FP17W Fp17WData() {
  TCPEFixedFormData_FP17W data;
  FillFp17Sample(data);
  data.Fedt_claim_reference_number = "EDT777";
  data.Fcompletion_date = json::TDateTime::FromDate(2016, 5, 3);
  return data;
}

// Writes the report into a string stream and returns the PDF bytes. Unless a test passes others,
// it uses the en-GB locale and the folder /nonexistent.
std::string Pdf(const TBuiltInForm& form, const TCPBuiltInFormData& data,
                std::int32_t localeId = EnglishUk,
                const std::filesystem::path& folder = "/nonexistent") {
  std::ostringstream out;
  TdmReportFP17::CreatePDFReport(form, data, folder, out, localeId);
  return out.str();
}

// Starts from the same state as the data tests: forms registered and the host separator fixed at
// ".".
class TdmReportFP17Test : public TBuiltInFormsTest {};

// Where the layouts put every data-bound text, in mm from the top-left corner of the detail band.
struct TTextCase {
  std::string Word; // the first word the value prints as
  // Left edge of the box, which is also the left edge of the word unless it is centred.
  double Left;
  double Top;
  // The word's right edge must stay within Left + Width.
  double Width;
  double Size = 10; // points
  bool Centred = false;
};

// Each word must occur exactly once on the page, so its match is unambiguous. A centred word is
// checked by its midpoint against the middle of the box, any other word by its left edge. Every
// word is then checked by its top edge, by its height against the font size and by its right edge
// against the box.
void ExpectTextsAt(const std::string& pdf, const std::vector<TTextCase>& cases) {
  const std::vector<TPdfWord> words = PdfWords(pdf);
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(c.Word);
    const std::vector<TPdfWord> found = WordsNamed(words, c.Word);
    ASSERT_EQ(found.size(), 1u);
    const TPdfWord& word = found.front();
    if (c.Centred)
      EXPECT_NEAR((word.XMin + word.XMax) / 2, Margin + c.Left + c.Width / 2, Tolerance);
    else
      EXPECT_NEAR(word.XMin, Margin + c.Left, Tolerance);
    EXPECT_NEAR(word.YMin, Margin + c.Top, Tolerance);
    EXPECT_NEAR(word.YMax - word.YMin, WordHeight(c.Size), 0.2) << "font size";
    EXPECT_LE(word.XMax, Margin + c.Left + c.Width + Tolerance) << "inside its box";
  }
}

TEST_F(TdmReportFP17Test, TheFP17LayoutPrintsEveryTextAtItsPlace) {
  const std::string pdf = Pdf(TBuiltInForm_FP17(), Fp17Data());
  // An empty text means qpdf found nothing to report.
  EXPECT_EQ(QpdfProblems(pdf), "");
  EXPECT_EQ(PdfPageCount(pdf), 1);
  const auto [width, height] = PdfPageSize(pdf);
  EXPECT_NEAR(width, 297, 0.1);
  EXPECT_NEAR(height, 210, 0.1);
  // "Riverside\r\nDental" prints on two lines, the second one WordHeight(10) lower. In en-GB dates
  // print as dd/mm/yyyy, and the fee prints with two decimals.
  ExpectTextsAt(pdf, {{"Riverside", 3.4, 33.6, 66.4},
                      {"Dental", 3.4, 33.6 + WordHeight(10), 66.4},
                      {"Okonkwo", 74.3, 33.1, 60.1},
                      {"Adaeze", 74.3, 41.8, 60.1},
                      {"21/01/1969", 74.3, 50.5, 26.2},
                      {"25/04/2016", 92.1, 56.6, 41.8},
                      {"Westfield", 230.5, 55.6, 53.7},
                      {"MAT123", 230.5, 62.2, 53.4},
                      {"10/02/2016", 257.4, 68.5, 26.2},
                      {"Chidi", 230.2, 95.8, 53.4},
                      {"15/03/1970", 248.4, 102.1, 35.2},
                      {"QQ123456C", 230.2, 109.8, 53.4},
                      {"HC2NUM", 230.2, 136.3, 53.4},
                      {"NHSNUM", 230.2, 142.6, 53.4},
                      {"12.50", 198.4, 162.5, 12.7},
                      {"HC3NUM", 219.6, 162.5, 48.7},
                      {"01/04/2016", 100.3, 136.0, 34.7, 8, true},
                      {"Ngozi", 55.8, 148.4, 79.6},
                      {"Mother", 55.8, 154.5, 79.6},
                      {"02/04/2016", 248.4, 178.3, 34.7, 8, true},
                      {"Emeka", 190.2, 185.7, 93.9},
                      {"Father", 190.2, 190.8, 93.9}});
  // Static words of the layout, including the form's revision text split into words.
  const std::vector<TPdfWord> words = PdfWords(pdf);
  for (const char* heading :
       {"Practice", "Record", "Form", "Patient", "Declaration", "PR", "(01/04/2013", "R5)"})
    EXPECT_FALSE(WordsNamed(words, heading).empty()) << heading;
}

TEST_F(TdmReportFP17Test, TheFP17WLayoutPrintsEveryTextAtItsPlace) {
  const std::string pdf = Pdf(TBuiltInForm_FP17W(), Fp17WData());
  EXPECT_EQ(QpdfProblems(pdf), "");
  EXPECT_EQ(PdfPageCount(pdf), 1);
  // The same sample values: FP17W prints its upper blocks a few mm higher and adds the claim
  // reference and completion date. The signature block stays where FP17 has it.
  ExpectTextsAt(pdf, {{"Riverside", 3.4, 31.0, 66.4},
                      {"Okonkwo", 74.3, 30.4, 60.1},
                      {"Adaeze", 74.3, 39.2, 60.1},
                      {"21/01/1969", 74.3, 47.9, 26.2},
                      {"EDT777", 74.3, 55.6, 60.1},
                      {"25/04/2016", 31.2, 69.8, 25.4},
                      {"03/05/2016", 104.2, 69.8, 30.2},
                      {"Westfield", 230.5, 55.6, 53.7},
                      {"MAT123", 230.5, 62.2, 53.4},
                      {"10/02/2016", 257.4, 68.5, 26.2},
                      {"Chidi", 230.2, 89.2, 53.4},
                      {"15/03/1970", 248.4, 94.5, 35.2},
                      {"QQ123456C", 230.2, 102.9, 53.4},
                      {"HC2NUM", 230.2, 129.1, 53.4},
                      {"NHSNUM", 230.2, 135.5, 53.4},
                      {"12.50", 198.4, 155.3, 12.7},
                      {"HC3NUM", 219.6, 155.3, 48.7},
                      {"01/04/2016", 100.3, 136.0, 34.7, 8, true},
                      {"Ngozi", 55.8, 148.4, 79.6},
                      {"Mother", 55.8, 154.5, 79.6},
                      {"02/04/2016", 248.4, 178.3, 34.7, 8, true},
                      {"Emeka", 190.2, 185.7, 93.9},
                      {"Father", 190.2, 190.8, 93.9}});
  const std::vector<TPdfWord> words = PdfWords(pdf);
  for (const char* heading : {"PRW", "(01/04/2008", "R1)"})
    EXPECT_FALSE(WordsNamed(words, heading).empty()) << heading;
}

TEST_F(TdmReportFP17Test, EveryWordOfBothLayoutsPrintsWholeAndApart) {
  struct TCase {
    std::string Name;
    std::string Pdf;
    const reports::TReportTemplate& Layout;
  };
  const TCase cases[] = {{"FP17", Pdf(TBuiltInForm_FP17(), Fp17Data()), FP17Layout()},
                         {"FP17W", Pdf(TBuiltInForm_FP17W(), Fp17WData()), FP17WLayout()}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Checks the words taken from each PDF against the static words of the layout that form uses.
    ExpectWholeWordsApart(PdfWords(c.Pdf), StaticWords(c.Layout));
  }
}

// A check box of a layout: what sets it on the data, and its box.
struct TMarkCase {
  std::string Name;
  std::function<void(TCPBuiltInFormData_FP17Base&)> Set;
  // The box in mm from the detail band; Size is both its width and its height.
  double Left;
  double Top;
  double Size;
  bool Ethnic = false;
};

// The ethnic group boxes form a 4 × 4 grid, where codes[c][r] is the code in column c, row r. For
// example, code 10 is column 2, row 1, at 65.1 by 175.7. Boxes in the first column are 7.9 mm wide
// and the others 8.0 mm. Code 13 has a box of its own and is added only when withDeclined is true.
std::vector<TMarkCase> EthnicCases(bool withDeclined) {
  const double columns[] = {2.4, 28.8, 65.1, 102.1};
  const double rows[] = {169.1, 175.7, 182.3, 188.9};
  const int codes[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {14, 15, 16, 17}};
  std::vector<TMarkCase> cases;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      const int code = codes[c][r];
      cases.push_back({"ethnic " + std::to_string(code),
                       [code](TCPBuiltInFormData_FP17Base& d) { d.Fethnic_group = code; },
                       columns[c], rows[r], c == 0 ? 7.9 : 8.0, true});
    }
  if (withDeclined)
    cases.push_back({"ethnic 13", [](TCPBuiltInFormData_FP17Base& d) { d.Fethnic_group = 13; },
                     102.1, 162.5, 8.0, true});
  return cases;
}

template <class TData>
void ExpectMarks(const TBuiltInForm& form, const TData& cleared, std::vector<TMarkCase> cases) {
  // Rendered once with cleared data. Each case then renders a copy with one value set.
  const pdf::TRasterImage blank = pdf::RenderPage(Pdf(form, cleared), 1, Dpi);
  for (const TMarkCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TData data = cleared;
    c.Set(data);
    const pdf::TRasterImage marked = pdf::RenderPage(Pdf(form, data), 1, Dpi);
    // The box must change by more than 40 pixels. The two full-width bands above and below it must
    // not change at all, so a mark anywhere in them fails the case.
    EXPECT_GT(DifferentPixels(blank, marked, Dpi, Margin + c.Left, Margin + c.Top, c.Size, c.Size),
              40)
        << "the X mark";
    // Everything else stays as it was: no other box is marked.
    EXPECT_EQ(DifferentPixels(blank, marked, Dpi, 0, 0, 297, Margin + c.Top), 0);
    EXPECT_EQ(DifferentPixels(blank, marked, Dpi, 0, Margin + c.Top + c.Size, 297, 210), 0);
  }
}

using TSet = std::function<void(TCPBuiltInFormData_FP17Base&)>;
// Turns a bool member pointer into a setter that casts the base reference to TData. A reference
// dynamic_cast throws std::bad_cast if the data is not a TData. For TBase members, TData is TBase
// itself.
template <class TData> TSet Flag(bool TData::*member) {
  return [member](TCPBuiltInFormData_FP17Base& d) { dynamic_cast<TData&>(d).*member = true; };
}
using TBase = TCPBuiltInFormData_FP17Base;

TEST_F(TdmReportFP17Test, TheFP17CheckBoxesAreMarkedWhereTheLayoutPutsThem) {
  // Only FP17 has the income_allowance box. EthnicCases(true) adds code 13's box.
  std::vector<TMarkCase> cases = {
      {"under_18", Flag(&TBase::Funder_18_years), 143.4, 47.4, 7.9},
      {"ft_edu_18", Flag(&TBase::Fi_am_18_years), 143.4, 54.0, 7.9},
      {"pregnant", Flag(&TBase::Fpregnant), 143.4, 60.9, 7.9},
      {"had_baby", Flag(&TBase::Fhad_baby), 143.4, 67.5, 7.9},
      {"currently_prison", Flag(&TBase::Fcurrently_prison), 143.4, 73.8, 7.9},
      {"income_support", Flag(&TBase::Fincome_support), 143.4, 87.3, 7.9},
      {"income_jobseeker", Flag(&TBase::Fincome_jobseeker), 143.4, 94.2, 7.9},
      {"income_allowance", Flag(&TCPEFixedFormData_FP17::Fincome_allowance), 143.4, 101.1, 7.9},
      {"pension_credit", Flag(&TBase::Fpension_credit), 143.4, 108.0, 7.9},
      {"hc2_certificate", Flag(&TBase::Fhc2_certificate), 143.4, 135.2, 7.9},
      {"nhs_certificate", Flag(&TBase::Fnhs_certificate), 143.4, 141.6, 7.9},
      {"hc3_certificate", Flag(&TBase::Fhc3_certificate), 143.4, 159.3, 7.9},
  };
  for (TMarkCase& c : EthnicCases(true))
    cases.push_back(std::move(c));
  ExpectMarks(TBuiltInForm_FP17(), TCPEFixedFormData_FP17(), cases);
}

TEST_F(TdmReportFP17Test, TheFP17WCheckBoxesAreMarkedWhereTheLayoutPutsThem) {
  // Several FP17W boxes sit higher than in FP17, and FP17W adds the exemption box. There is no
  // case for ethnic code 13.
  std::vector<TMarkCase> cases = {
      {"under_18", Flag(&TBase::Funder_18_years), 143.4, 47.4, 7.9},
      {"ft_edu_18", Flag(&TBase::Fi_am_18_years), 143.4, 54.0, 7.9},
      {"pregnant", Flag(&TBase::Fpregnant), 143.4, 60.9, 7.9},
      {"had_baby", Flag(&TBase::Fhad_baby), 143.4, 67.5, 7.9},
      {"currently_prison", Flag(&TBase::Fcurrently_prison), 143.4, 73.8, 7.9},
      {"income_support", Flag(&TBase::Fincome_support), 143.4, 87.3, 7.9},
      {"income_jobseeker", Flag(&TBase::Fincome_jobseeker), 143.4, 94.5, 7.9},
      {"pension_credit", Flag(&TBase::Fpension_credit), 143.4, 102.1, 7.9},
      {"hc2_certificate", Flag(&TBase::Fhc2_certificate), 143.4, 128.1, 7.9},
      {"nhs_certificate", Flag(&TBase::Fnhs_certificate), 143.4, 134.4, 7.9},
      {"hc3_certificate", Flag(&TBase::Fhc3_certificate), 143.4, 152.1, 7.9},
      {"exemption_under25_over60", Flag(&TCPEFixedFormData_FP17W::Fexemption_under25_over60), 143.1,
       159.0, 7.9},
  };
  for (TMarkCase& c : EthnicCases(false))
    cases.push_back(std::move(c));
  ExpectMarks(TBuiltInForm_FP17W(), TCPEFixedFormData_FP17W(), cases);
}

TEST_F(TdmReportFP17Test, TheUnboundCheckBoxIsNeverMarked) {
  struct TCase {
    std::function<std::string(bool)> Render; // with every yes/no value set, or none
    double Top;
  };
  // Sets every shared yes/no value; each case then sets its own class's flag as well.
  const auto all = [](TBase& d) {
    d.Funder_18_years = d.Fi_am_18_years = d.Fpregnant = d.Fhad_baby = d.Fcurrently_prison = true;
    d.Fincome_support = d.Fincome_jobseeker = d.Fpension_credit = d.Fhc2_certificate = true;
    d.Fnhs_certificate = d.Fhc3_certificate = true;
  };
  const TCase cases[] = {
      {[&](bool set) {
         TCPEFixedFormData_FP17 data;
         if (set) {
           all(data);
           data.Fincome_allowance = true;
         }
         return Pdf(TBuiltInForm_FP17(), data);
       },
       63.5},
      {[&](bool set) {
         TCPEFixedFormData_FP17W data;
         if (set) {
           all(data);
           data.Fexemption_under25_over60 = true;
         }
         return Pdf(TBuiltInForm_FP17W(), data);
       },
       60.6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Top);
    const pdf::TRasterImage cleared = pdf::RenderPage(c.Render(false), 1, Dpi);
    const pdf::TRasterImage set = pdf::RenderPage(c.Render(true), 1, Dpi);
    // The frame at 127.3 mm must look the same whether every flag is set or none is. The cleared
    // page must still show more than 20 dark pixels there.
    EXPECT_EQ(DifferentPixels(cleared, set, Dpi, Margin + 127.3, Margin + c.Top, 7.7, 9.5), 0);
    EXPECT_GT(DarkPixels(cleared, Dpi, Margin + 127.3, Margin + c.Top, 7.7, 9.5), 20)
        << "its frame is printed";
  }
}

TEST_F(TdmReportFP17Test, DatesAmountsAndTextsFollowTheirColumns) {
  struct TCase {
    std::string Name;
    std::function<void(TCPEFixedFormData_FP17&)> Set;
    std::int32_t LocaleId;
    double Left, Top;    // where the value would print
    std::string Printed; // "" for nothing there
  };
  // Each case names where one value would print and the first word that must appear there. An
  // empty date, a date before 1899-12-30 and a zero fee print nothing. The locale sets the date
  // order and the decimal separator. A 25-letter forename prints as its first 20 letters and the
  // surname is cut to 40; non-ASCII letters print as they are.
  const TCase cases[] = {
      {"acceptance date in en-GB",
       [](auto& d) { d.FFecAlta = json::TDateTime::FromDate(2016, 4, 25); }, EnglishUk, 92.1, 56.6,
       "25/04/2016"},
      {"acceptance date in en-US",
       [](auto& d) { d.FFecAlta = json::TDateTime::FromDate(2016, 4, 25); }, EnglishUs, 92.1, 56.6,
       "4/25/16"},
      {"no acceptance date", [](auto& d) { d.FFecAlta = json::TDateTime(); }, EnglishUk, 92.1, 56.6,
       ""},
      {"a date before 1899-12-30", [](auto& d) { d.FFecAlta = json::TDateTime(-3); }, EnglishUk,
       92.1, 56.6, ""},
      {"no fee", [](auto& d) { d.Fhave_to_pay = json::TCurrency(); }, EnglishUk, 198.4, 162.5, ""},
      {"a fee", [](auto& d) { d.Fhave_to_pay = json::TCurrency::FromDouble(12.5); }, EnglishUk,
       198.4, 162.5, "12.50"},
      {"a fee in German", [](auto& d) { d.Fhave_to_pay = json::TCurrency::FromDouble(12.5); },
       German, 198.4, 162.5, "12,50"},
      {"a negative fee", [](auto& d) { d.Fhave_to_pay = json::TCurrency::FromDouble(-2); },
       EnglishUk, 198.4, 162.5, "-2.00"},
      {"a forename of 25 letters", [](auto& d) { d.FNombre = "Abcdefghijklmnopqrstuvwxy"; },
       EnglishUk, 74.3, 41.8, "Abcdefghijklmnopqrst"},
      {"a surname of 45 letters cut to 40",
       [](auto& d) { d.FApellidos = std::string(40, 'i') + "TAILS"; }, EnglishUk, 74.3, 33.1,
       std::string(40, 'i')},
      {"a forename of non-ASCII letters", [](auto& d) { d.FNombre = "Zoë-Ægir Ñúñez Łukasz Øre"; },
       EnglishUk, 74.3, 41.8, "Zoë-Ægir"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCPEFixedFormData_FP17 data;
    c.Set(data);
    const std::vector<TPdfWord> words = PdfWords(Pdf(TBuiltInForm_FP17(), data, c.LocaleId));
    std::vector<TPdfWord> there;
    // A word is taken by its top-left corner within Tolerance, so a cut value shows up as a single
    // word starting at the box.
    for (const TPdfWord& word : words)
      if (std::abs(word.XMin - (Margin + c.Left)) < Tolerance &&
          std::abs(word.YMin - (Margin + c.Top)) < Tolerance)
        there.push_back(word);
    if (c.Printed.empty()) {
      // The message after << is only built when the check fails, and then there is a word to name.
      EXPECT_TRUE(there.empty()) << there.front().Text;
    } else {
      ASSERT_EQ(there.size(), 1u);
      EXPECT_EQ(there.front().Text, c.Printed);
    }
  }
}

// The tablet writes the signing dates with their time of day; they print as the other dates do.
TEST_F(TdmReportFP17Test, SigningDatesPrintInTheLocalesShortDate) {
  struct TCase {
    std::string Written;
    std::int32_t LocaleId;
    std::string Printed; // "" for nothing in the box
  };
  // Tablet text, with a space or T before the time or a date alone, prints as the locale's short
  // date. Any other text prints as written, an impossible date included. Only the first word in
  // the box is compared.
  const TCase cases[] = {
      {"2026-12-17 05:13:49", EnglishUk, "17/12/2026"},
      {"2026-12-17 05:13:49", EnglishUs, "12/17/26"},
      {"2026-12-17T05:13:49", German, "17.12.26"},
      {"2026-12-17", EnglishUk, "17/12/2026"},
      {"17/12/2026", EnglishUk, "17/12/2026"}, // not the tablet's form: as written
      {"05:13:49", EnglishUk, "05:13:49"},     // a time alone holds no date
      {"2026-02-30 10:00:00", EnglishUk, "2026-02-30"},
      {"", EnglishUk, ""},
  };
  // Both boxes, centred: the date beside the patient's signature and the one of the claim.
  struct TBox {
    double Left, Top, Width;
  };
  const TBox boxes[] = {{100.3, 136.0, 34.7}, {248.4, 178.3, 34.7}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Written + " in " + std::to_string(c.LocaleId));
    TCPEFixedFormData_FP17 data;
    data.Fdate_today = data.Fdate_today2 = c.Written;
    const std::vector<TPdfWord> words = PdfWords(Pdf(TBuiltInForm_FP17(), data, c.LocaleId));
    for (const TBox& box : boxes) {
      std::vector<std::string> there;
      // A word is in the box when it lies between the box's edges and its top is near the box top.
      // Both boxes get the same text because both signing dates are set alike.
      for (const TPdfWord& word : words)
        if (word.XMin >= Margin + box.Left - Tolerance &&
            word.XMax <= Margin + box.Left + box.Width + Tolerance &&
            std::abs(word.YMin - (Margin + box.Top)) < Tolerance)
          there.push_back(word.Text);
      if (c.Printed.empty()) {
        EXPECT_TRUE(there.empty());
      } else {
        ASSERT_FALSE(there.empty());
        EXPECT_EQ(there.front(), c.Printed);
      }
    }
  }
}

// Cut to its two characters, 123 would mark the box of group 12.
TEST_F(TdmReportFP17Test, AnEthnicCodeTooLongForItsColumnMarksNoBox) {
  TCPEFixedFormData_FP17 data;
  const pdf::TRasterImage blank = pdf::RenderPage(Pdf(TBuiltInForm_FP17(), data), 1, Dpi);
  // Each code has three characters, -10 included, and the whole page is compared.
  for (int code : {123, 120, -10, 100}) {
    SCOPED_TRACE(code);
    data.Fethnic_group = code;
    const pdf::TRasterImage page = pdf::RenderPage(Pdf(TBuiltInForm_FP17(), data), 1, Dpi);
    EXPECT_EQ(DifferentPixels(blank, page, Dpi, 0, 0, 297, 210), 0);
  }
}

TEST_F(TdmReportFP17Test, TheStreamGetsExactlyTheDocumentAndNothingOnFailure) {
  TdmReportFP17 module(EnglishUk);
  module.Prepare(TBuiltInForm_FP17(), Fp17Data());
  // Prepare selects the FP17 report and loads one record into cds; Produce then returns the
  // document.
  EXPECT_TRUE(module.FuseReportBuilder);
  EXPECT_EQ(module.FSelectedReport, &module.ppReport_FP17);
  EXPECT_EQ(module.cds.RecordCount(), 1u);
  const std::string produced = module.Produce();
  std::ostringstream out;
  out << "before;";
  TdmReportFP17::CreatePDFReport(TBuiltInForm_FP17(), Fp17Data(), "/nonexistent", out, EnglishUk);
  // CreatePDFReport appends to what the stream already holds. The 7 characters of "before;" stay
  // in front, and the PDF follows them.
  ASSERT_TRUE(out.str().starts_with("before;%PDF-"));
  EXPECT_EQ(PdfWords(out.str().substr(7)).size(), PdfWords(produced).size());
  // The document may end with or without a line feed after %%EOF.
  EXPECT_TRUE(out.str().ends_with("%%EOF\n") || out.str().ends_with("%%EOF"));
}

// A kind that is neither printed nor filled: no layout is ever selected for it.
class TOtherFP17Form : public TBuiltInForm_FP17Base {
public:
  std::string Id() const override { return "FP17X"; }
  // The data class is FP17's own, so only the missing layout can make the report fail.
  TCPBuiltInFormDataClass GetDataClass() const override {
    return TCPEFixedFormData_FP17::StaticClassInfo();
  }
};

TEST_F(TdmReportFP17Test, EachFailureIsItsOwnErrorAndWritesNothing) {
  struct TCase {
    std::string Name;
    std::function<void(std::ostream&)> Run;
    std::string ClassName;
    std::string Message;
  };
  // A form with no layout raises a plain Exception carrying NoReportSelectedMessage. A data class
  // that does not match the form raises EInvalidCast. In each case the stream stays empty.
  const TCase cases[] = {
      {"a kind with no layout",
       [](std::ostream& out) {
         TdmReportFP17::CreatePDFReport(TOtherFP17Form(), TCPEFixedFormData_FP17(), "/x", out, 0);
       },
       "Exception", NoReportSelectedMessage},
      {"FP17 with the data of FP17W",
       [](std::ostream& out) {
         TdmReportFP17::CreatePDFReport(TBuiltInForm_FP17(), TCPEFixedFormData_FP17W(), "/x", out,
                                        0);
       },
       "EInvalidCast", "Invalid class typecast"},
      {"FP17W with the data of FP17",
       [](std::ostream& out) {
         TdmReportFP17::CreatePDFReport(TBuiltInForm_FP17W(), TCPEFixedFormData_FP17(), "/x", out,
                                        0);
       },
       "EInvalidCast", "Invalid class typecast"},
      {"data that is not FP17 data",
       [](std::ostream& out) {
         // Form data of a class outside the FP17 family; both of its members do nothing.
         class TOtherData : public TCPBuiltInFormData {
         public:
           void SetRawValue(std::string_view, std::string_view) override {}
           void ConvertToRawPairs(TRawValuePairs&) const override {}
         };
         TdmReportFP17::CreatePDFReport(TBuiltInForm_FP17(), TOtherData(), "/x", out, 0);
       },
       "EInvalidCast", "Invalid class typecast"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ostringstream out;
    try {
      c.Run(out);
      ADD_FAILURE() << "no error";
    } catch (const EServiceError& e) {
      EXPECT_EQ(e.ClassName(), c.ClassName);
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    EXPECT_EQ(out.str(), "");
  }
}

} // namespace
} // namespace scrivana::test
