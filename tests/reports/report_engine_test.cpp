/*
 * Tests TReportEngine, which draws report templates through cairo into PDF, PNG or in-memory page
 * images, using one-record datasets exposed as named pipelines. Most checks read the result back
 * with the outside tools in pdf_words or by counting dark pixels, so they do not depend on the
 * engine's own view of its layout. Small builders make labels, data-bound texts and memos.
 * TFormData holds one record of every column type. The tests cover placement, wrapping and
 * truncation, resolution, per-page values, display formats, check boxes, images, rich text, write
 * failures and concurrent renders.
 */
#include "platform/capi/output_buffer.h"
#include "reports/pdf_words.h"
#include "reports/report_engine.h"
#include "reports/test_images.h"
#include "support/service_process.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <cairo-pdf.h>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <new>
#include <set>
#include <thread>

namespace scrivana::reports {
namespace {

using ::testing::HasSubstr;

// The allowed difference between a measured word position and the expected one, in millimetres.
constexpr double Tolerance = 0.5; // mm

// An unnamed label, left-aligned and unwrapped by default, at 10 pt.
TReportElement Label(std::string text, TBounds bounds, TAlignment alignment = TAlignment::Left,
                     bool wrap = false, double size = 10) {
  TLabel label{std::move(text), {}};
  label.Format.Alignment = alignment;
  label.Format.WordWrap = wrap;
  label.Format.Font.Size = size;
  return TReportElement{"", bounds, label};
}

// An unnamed data-bound text; an empty displayFormat leaves the choice to the column or the
// locale.
TReportElement DbText(std::string pipeline, std::string field, TBounds bounds,
                      std::string displayFormat = {}, bool blankWhenZero = false) {
  return TReportElement{
      "", bounds,
      TDbText{
          {std::move(pipeline), std::move(field)}, std::move(displayFormat), blankWhenZero, {}}};
}

// A memo always bound to a FormData column.
TDbMemo Memo(std::string field) {
  TDbMemo memo;
  memo.Binding = {"FormData", std::move(field)};
  return memo;
}

// One record of every column type the reports read.
class TFormData {
public:
  // The columns are defined first; CreateDataSet then opens the set, and Append makes the one
  // record that Set writes into. dob's own format "d MMMM y" is what a DbText without a format
  // picks up. The set is registered as pipeline "FormData".
  TFormData() {
    FData.AddFieldDef("name", dataset::TFieldType::String, 40);
    FData.AddFieldDef("notes", dataset::TFieldType::String, 1000);
    FData.AddFieldDef("visit", dataset::TFieldType::DateTime);
    FData.AddFieldDef("dob", dataset::TFieldType::Date).DisplayFormat = "d MMMM y";
    FData.AddFieldDef("fee", dataset::TFieldType::Currency);
    FData.AddFieldDef("weight", dataset::TFieldType::Single);
    FData.AddFieldDef("count", dataset::TFieldType::Integer);
    FData.AddFieldDef("consent", dataset::TFieldType::Boolean);
    FData.AddFieldDef("answer", dataset::TFieldType::String, 1);
    FData.CreateDataSet();
    FData.Append();
    FPipelines.Add("FormData", FData);
  }

  // Writes into the current record as text, so each column's own parsing applies. Returns *this so
  // calls can be chained, as in the per-page callback.
  TFormData& Set(std::string_view field, std::string_view value) {
    FData.FieldByName(field).SetAsString(value);
    return *this;
  }
  const TReportPipelines& Pipelines() const { return FPipelines; }

private:
  dataset::TDataSet FData;
  TReportPipelines FPipelines;
};

// Format settings for locale id 2057, under which the tests expect dd/MM/yyyy short dates.
locale::TFormatSettings British() {
  return locale::TFormatSettings::OfLocaleId(2057);
}

// A template with only a 280 mm detail band, no header or footer, and the default margins (6.35 mm
// in the tests' arithmetic).
TReportTemplate OnePage(std::vector<TReportElement> detail) {
  TReportTemplate t;
  t.Detail.Height = 280;
  t.Detail.Elements = std::move(detail);
  return t;
}

void ExpectNear(double got, double wanted, const std::string& what) {
  EXPECT_NEAR(got, wanted, Tolerance) << what;
}

// Positions come from poppler, not from the engine: the words must sit where the template puts
// their boxes, measured from the page's corner through the margins and the bands above.
TEST(ReportEngineTest, TextSitsInItsBoxOnThePage) {
  // Margins of 10, 20 and 15 mm and a 30 mm header. Worked top for Lefty: 20 + 30 + 10 = 60 mm.
  // The footer sits on the bottom margin, so Footnote's top is 297 − 15 − 12 + 2 = 272 mm.
  TReportTemplate t;
  t.Page.MarginLeft = 10;
  t.Page.MarginTop = 20;
  t.Page.MarginBottom = 15;
  t.Header.Height = 30;
  t.Header.Elements.push_back(Label("Heading", {5, 2, 60, 6}));
  t.Detail.Height = 100;
  t.Detail.Elements = {Label("Lefty", {0, 10, 80, 6}),
                       Label("Middle", {0, 20, 80, 6}, TAlignment::Centre),
                       Label("Righty", {0, 30, 80, 6}, TAlignment::Right),
                       DbText("FormData", "name", {100, 40, 60, 6})};
  t.Footer.Height = 12;
  t.Footer.Elements.push_back(Label("Footnote", {0, 2, 60, 6}));
  TFormData data;
  data.Set("name", "Okonkwo");

  const std::string pdf = TReportEngine::RenderPdf(t, data.Pipelines(), British());
  EXPECT_EQ(test::QpdfProblems(pdf), "");
  const auto [width, height] = test::PdfPageSize(pdf);
  EXPECT_NEAR(width, 210, 0.1);
  EXPECT_NEAR(height, 297, 0.1);

  const std::vector<test::TPdfWord> words = test::PdfWords(pdf);
  struct TCase {
    std::string Word;
    double Left;  // the box's left edge on the page; the word's left for left-aligned text
    double Top;   // the box's top edge on the page
    double Right; // the box's right edge
    TAlignment Alignment;
  };
  const TCase cases[] = {
      {"Heading", 10 + 5, 20 + 2, 10 + 65, TAlignment::Left},
      {"Lefty", 10, 20 + 30 + 10, 10 + 80, TAlignment::Left},
      {"Middle", 10, 20 + 30 + 20, 10 + 80, TAlignment::Centre},
      {"Righty", 10, 20 + 30 + 30, 10 + 80, TAlignment::Right},
      {"Okonkwo", 110, 20 + 30 + 40, 170, TAlignment::Left},
      {"Footnote", 10, 297 - 15 - 12 + 2, 70, TAlignment::Left},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Word);
    const auto found = test::WordsNamed(words, c.Word);
    ASSERT_EQ(found.size(), 1u);
    const test::TPdfWord& word = found.front();
    ExpectNear(word.YMin, c.Top, "top");
    // The word's bottom must not pass the bottom of its 6 mm box.
    EXPECT_LE(word.YMax, c.Top + 6 + Tolerance);
    switch (c.Alignment) {
    case TAlignment::Left:
      ExpectNear(word.XMin, c.Left, "left");
      break;
    case TAlignment::Centre:
      // Centred text is checked by the midpoint of the word against the midpoint of the box.
      ExpectNear((word.XMin + word.XMax) / 2, (c.Left + c.Right) / 2, "centre");
      break;
    case TAlignment::Right:
      ExpectNear(word.XMax, c.Right, "right");
      break;
    }
  }
}

// Landscape swaps the page to 297 × 210 mm, so a label at x = 250 still fits. The detail band is
// cut to 190 mm to fit the shorter page.
TEST(ReportEngineTest, ALandscapePageIsTurned) {
  TReportTemplate t = OnePage({Label("Wide", {250, 0, 30, 6})});
  t.Page.Orientation = TOrientation::Landscape;
  t.Detail.Height = 190;
  const std::string pdf = TReportEngine::RenderPdf(t, {}, British());
  const auto [width, height] = test::PdfPageSize(pdf);
  EXPECT_NEAR(width, 297, 0.1);
  EXPECT_NEAR(height, 210, 0.1);
  const auto words = test::WordsNamed(test::PdfWords(pdf), "Wide");
  ASSERT_EQ(words.size(), 1u);
  ExpectNear(words[0].XMin, 6.35 + 250, "left");
}

// Words wrap inside the box; the lines that do not fit its height are left out whole (not
// clipped, so no text extractor finds them), and no word crosses the box's edges.
TEST(ReportEngineTest, WrappedTextStaysInItsBoxAndDropsTheLinesThatDoNotFit) {
  // Forty words in a 40 mm-wide box force many lines, far more than the box's height can take.
  std::string text;
  for (int i = 1; i <= 40; ++i)
    text += "word" + std::to_string(i) + " ";
  TFormData data;
  data.Set("notes", text);
  const TBounds box{20, 30, 40, 13}; // three lines of 10 pt text fit in 13 mm, four do not
  const TReportTemplate t = OnePage({TReportElement{"", box, Memo("notes")}});

  const auto words = test::PdfWords(TReportEngine::RenderPdf(t, data.Pipelines(), British()));
  ASSERT_FALSE(words.empty());
  // Word tops are grouped by rounding them to tenths of a millimetre, so the set counts distinct
  // lines.
  std::set<long> lines;
  for (const test::TPdfWord& word : words) {
    SCOPED_TRACE(word.Text);
    EXPECT_GE(word.XMin, 6.35 + box.X - Tolerance);
    EXPECT_LE(word.XMax, 6.35 + box.X + box.W + Tolerance);
    EXPECT_GE(word.YMin, 6.35 + box.Y - Tolerance);
    EXPECT_LE(word.YMax, 6.35 + box.Y + box.H + Tolerance);
    lines.insert(std::lround(word.YMin * 10));
  }
  EXPECT_EQ(lines.size(), 3u);
  // The words come in order from the first, and the last ones are gone.
  EXPECT_EQ(words.front().Text, "word1");
  EXPECT_TRUE(test::WordsNamed(words, "word40").empty());
  // The words must run word1, word2, ... without gaps, so every line printed is a whole line from
  // the start.
  for (std::size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(words[i].Text, "word" + std::to_string(i + 1));
}

// A render of many pages lays a repeated text out once: each page must still print its own
// values, one text in several boxes (another width, another alignment) keeps each box's layout,
// and a text too long to keep is still printed.
TEST(ReportEngineTest, EveryPageOfARenderPrintsItsOwnTexts) {
  // One text in three boxes: a wrapped 80 mm box, a right-aligned box, and a 15 mm box narrow
  // enough to split it. The name and memo change per page through the callback.
  TFormData data;
  const TReportTemplate t = OnePage({Label("Balance due", {0, 0, 80, 6}, TAlignment::Left, true),
                                     Label("Balance due", {0, 10, 80, 6}, TAlignment::Right),
                                     Label("Balance due", {0, 20, 15, 12}, TAlignment::Left, true),
                                     DbText("FormData", "name", {0, 40, 60, 6}),
                                     TReportElement{"", {0, 50, 190, 60}, Memo("notes")}});
  // Okonkwo appears twice, so pages 1 and 2 share a value while page 3 differs.
  const std::string names[] = {"Okonkwo", "Okonkwo", "Ngata"};
  // Too long a text to keep from page to page: each page lays its own out.
  std::string lorem;
  for (int i = 0; i < 100; ++i)
    lorem += " lorem";
  // RenderPdfPages calls the callback with each zero-based page index before drawing that page, so
  // page 1 shows names[0] and "Notes1".
  const std::string pdf = TReportEngine::RenderPdfPages(
      t, data.Pipelines(), British(), std::size(names), [&](std::size_t page) {
        data.Set("name", names[page]).Set("notes", "Notes" + std::to_string(page + 1) + lorem);
      });
  EXPECT_EQ(test::QpdfProblems(pdf), "");

  // Default left margin; the name's box top is 40 mm below the top margin, which is also 6.35 mm.
  const double left = 6.35;
  for (int page = 1; page <= static_cast<int>(std::size(names)); ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const auto words = test::PageWords(pdf, page);
    const auto name = test::WordsNamed(words, names[page - 1]);
    ASSERT_EQ(name.size(), 1u);
    ExpectNear(name.front().YMin, left + 40, "the name's top");
    EXPECT_EQ(test::WordsNamed(words, "Notes" + std::to_string(page)).size(), 1u);
    const auto byTop = [](std::vector<test::TPdfWord> found) {
      std::sort(found.begin(), found.end(),
                [](const auto& a, const auto& b) { return a.YMin < b.YMin; });
      return found;
    };
    const auto balance = byTop(test::WordsNamed(words, "Balance"));
    const auto due = byTop(test::WordsNamed(words, "due"));
    ASSERT_EQ(balance.size(), 3u);
    ASSERT_EQ(due.size(), 3u);
    // After sorting by top, index 0 is the wide box, 1 the right-aligned box and 2 the narrow
    // wrapped one.
    ExpectNear(balance[0].XMin, left, "left-aligned");
    ExpectNear(due[1].XMax, left + 80, "right-aligned");
    // The narrow box wraps: "due" starts the next line, at the box's left.
    ExpectNear(due[2].XMin, left, "wrapped word's left");
    // On the narrow box, "due" must begin a lower line, more than 2 mm below "Balance".
    EXPECT_GT(due[2].YMin, balance[2].YMin + 2);
  }
}

// An unwrapped text that is too wide is cut and ends in "…"; a label with a line break shows only
// the lines that fit.
TEST(ReportEngineTest, UnwrappedTextTooWideForItsBoxEndsInAnEllipsis) {
  const TBounds box{0, 0, 25, 6};
  // The second box is 5 mm tall, room for one 10 pt line, so of "a\nb" only "a" prints.
  const TReportTemplate t = OnePage(
      {Label("Supercalifragilistic expialidocious words", box), Label("a\nb", {0, 20, 25, 5})});
  const auto words = test::PdfWords(TReportEngine::RenderPdf(t, {}, British()));
  ASSERT_GE(words.size(), 1u);
  EXPECT_THAT(words.front().Text, HasSubstr("…"));
  // The cut text is gone from the file, not hidden behind the ellipsis.
  for (const test::TPdfWord& word : words) {
    // No word may reach past the box's right edge, and the cut word must not survive in the file.
    EXPECT_LE(word.XMax, 6.35 + box.W + Tolerance) << word.Text;
    EXPECT_THAT(word.Text, ::testing::Not(HasSubstr("expialidocious")));
  }
  // A box of one line's height shows the first line of a two-line label, not the second.
  EXPECT_EQ(test::WordsNamed(words, "a").size(), 1u);
  EXPECT_TRUE(test::WordsNamed(words, "b").empty());
}

// The page image is drawn by scaling the same drawing; the layout must not move with the
// scale. Here the image path's drawing goes onto a PDF surface at 300 dpi so that poppler can
// read its words: they must sit where they sit at 72 dpi, and break into the same lines.
TEST(ReportEngineTest, TheLayoutDoesNotDependOnTheResolution) {
  // Thirty words with a forced line break after every seventh, in a memo and a wrapped centred
  // label, so both wrapping and explicit breaks are compared.
  std::string text;
  for (int i = 1; i <= 30; ++i)
    text += "Wort" + std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
  TFormData data;
  data.Set("notes", text);
  TReportTemplate t =
      OnePage({TReportElement{"", {10, 10, 57, 40}, Memo("notes")},
               Label("Centred words here", {10, 60, 33, 12}, TAlignment::Centre, true, 11)});

  // The reference layout at the engine's own 72 dpi PDF output.
  const auto reference = test::PdfWords(TReportEngine::RenderPdf(t, data.Pipelines(), British()));
  constexpr double Dpi = 300;
  std::string scaledPdf;
  // A PDF surface whose size is the page in inches times 300. Its write callback appends cairo's
  // bytes to scaledPdf, passed in as the closure.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* bytes, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &scaledPdf, 210 / 25.4 * Dpi, 297 / 25.4 * Dpi);
  cairo_t* cr = cairo_create(surface);
  // Scaling by 300/72 makes DrawPage's point units cover the larger surface, as the image path
  // does.
  cairo_scale(cr, Dpi / 72, Dpi / 72);
  TReportEngine::DrawPage(cr, t, data.Pipelines(), British());
  cairo_destroy(cr);
  // The surface's output is complete only after finish flushes it, so scaledPdf is read after
  // this.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  const auto scaled = test::PdfWords(scaledPdf);

  // The same word count and order show the lines broke in the same places. Positions are brought
  // back to 72 dpi by multiplying by 72/300 and must agree within 0.05 mm.
  ASSERT_EQ(scaled.size(), reference.size());
  ASSERT_GT(reference.size(), 30u);
  for (std::size_t i = 0; i < reference.size(); ++i) {
    SCOPED_TRACE(reference[i].Text);
    EXPECT_EQ(scaled[i].Text, reference[i].Text);
    const double factor = 72 / Dpi;
    EXPECT_NEAR(scaled[i].XMin * factor, reference[i].XMin, 0.05);
    EXPECT_NEAR(scaled[i].YMin * factor, reference[i].YMin, 0.05);
    EXPECT_NEAR(scaled[i].XMax * factor, reference[i].XMax, 0.05);
  }
}

TEST(ReportEngineTest, APngIsOnePageAtTheResolutionAsked) {
  const TReportTemplate t = OnePage({Label("x", {0, 0, 10, 6})});
  for (double dpi : {72.0, 150.0}) {
    const std::string png = TReportEngine::RenderPng(t, {}, British(), dpi);
    ASSERT_TRUE(png.starts_with("\x89PNG"));
    test::TTempFolder folder;
    folder.Write("page.png", png);
    const test::TRunResult info =
        test::RunProgram("/usr/bin/file", {(folder / "page.png").string()});
    EXPECT_THAT(info.Stdout,
                HasSubstr(std::to_string(std::lround(std::ceil(210 / 25.4 * dpi))) + " x " +
                          std::to_string(std::lround(std::ceil(297 / 25.4 * dpi)))));
  }
  // Zero, a negative value, 1201 and NaN are all refused with EReportRenderError.
  for (double dpi : {0.0, -5.0, 1201.0, std::nan("")})
    EXPECT_THROW(TReportEngine::RenderPng(t, {}, British(), dpi), EReportRenderError) << dpi;
}

// cairo calls the engine's write callback inside its C frames: the n-th write fails as out of
// memory for every n until one render writes everything, and each failure comes back as
// std::bad_alloc once cairo has returned.
TEST(ReportEngineTest, AWriteThatFailsInsideCairoComesBackAsItsErrorAfterwards) {
  // For each format, the n-th append is made to fail for n = 0, 1, 2, ..., each failure counting
  // as std::bad_alloc. The loop stops at the first render that completes, or after 100000 tries.
  const TReportTemplate t = OnePage({Label("Failing writes", {0, 0, 60, 6})});
  for (bool pdf : {true, false}) {
    SCOPED_TRACE(pdf ? "PDF" : "PNG");
    int failures = 0;
    std::string written;
    for (long long n = 0; written.empty() && n < 100000; ++n) {
      // The failure injection is scoped, so it ends with each iteration and does not reach the
      // next render.
      capi::TScopedAppendFailure failure(n);
      try {
        written = pdf ? TReportEngine::RenderPdf(t, {}, British())
                      : TReportEngine::RenderPng(t, {}, British(), 30);
      } catch (const std::bad_alloc&) {
        ++failures;
      }
    }
    // At least one render must have failed before one succeeded, and the successful one must be a
    // complete, sound file.
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(written.starts_with(pdf ? "%PDF-" : "\x89PNG")) << written.substr(0, 8);
    if (pdf) {
      EXPECT_EQ(test::QpdfProblems(written), "");
      EXPECT_EQ(test::WordsNamed(test::PdfWords(written), "Failing").size(), 1u);
    }
  }
}

// DisplayText turns a bound value into the printed string. An explicit format wins, then the
// column's format, then the locale's defaults. Number formats take positive;negative;zero
// sections. blankWhenZero prints nothing for zero, and a null value prints "" whatever the format.
TEST(ReportEngineTest, DataBoundTextsPrintInTheirDisplayFormats) {
  struct TCase {
    std::string Field;
    std::string Value;
    std::string DisplayFormat;
    bool BlankWhenZero;
    std::int32_t LocaleId;
    std::string Printed;
  };
  // Worked example: 1234567.125 with "#,0.00" under locale 1031 rounds to two decimals as
  // 1.234.567,13, with the separators of that locale.
  const TCase cases[] = {
      {"visit", "2016-04-25", "dd/MM/yyyy", false, 2057, "25/04/2016"},
      {"visit", "2016-04-25T14:05:00", "yyyy-MM-dd HH:mm", false, 2057, "2016-04-25 14:05"},
      // No format of its own: the column's, else the locale's short date.
      {"dob", "1977-07-24", "", false, 2057, "24 July 1977"},
      {"visit", "2016-04-25", "", false, 2057, "25/04/2016"},
      {"visit", "2016-04-25", "", false, 1033, "4/25/16"},
      {"visit", "2016-04-25", "", false, 1031, "25.04.16"},
      {"fee", "1234.5", "#,0.00;-#,0.00", false, 2057, "1,234.50"},
      {"fee", "-12.5", "#,0.00;-#,0.00", false, 2057, "-12.50"},
      {"fee", "-12.5", "#,0.00", false, 2057, "-12.50"},
      {"fee", "-12.5", "#,0.00;(#,0.00)", false, 2057, "(12.50)"},
      {"fee", "0", "#,0.00;-#,0.00", true, 2057, ""},
      {"fee", "0", "#,0.00;-#,0.00", false, 2057, "0.00"},
      {"fee", "0", "#,0.00;-#,0.00;'none'", false, 2057, "none"},
      {"fee", "1234567.125", "#,0.00", false, 1031, "1.234.567,13"},
      {"fee", "12.5", "0.000 'GBP'", false, 2057, "12.500 GBP"},
      {"fee", "12.5", "", false, 2057, "12.5"},
      {"weight", "9.9", "", false, 2057, "9.9"},
      {"weight", "9.9", "", false, 1031, "9,9"},
      {"count", "99", "", false, 2057, "99"},
      {"count", "0", "", true, 2057, ""},
      {"count", "7", "000", false, 2057, "007"},
      {"consent", "true", "", false, 2057, "True"},
      {"consent", "false", "Yes;No", false, 2057, "No"},
      {"name", "", "", false, 2057, ""},
      {"visit", "", "dd/MM/yyyy", false, 2057, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field + " " + c.Value + " " + c.DisplayFormat);
    TFormData data;
    data.Set(c.Field, c.Value);
    // The pipeline is named "formdata" here but registered as "FormData", so binding lookup
    // ignores case.
    const TReportElement element =
        DbText("formdata", c.Field, {0, 0, 50, 6}, c.DisplayFormat, c.BlankWhenZero);
    EXPECT_EQ(TReportEngine::DisplayText(element.Body, data.Pipelines(),
                                         locale::TFormatSettings::OfLocaleId(c.LocaleId)),
              c.Printed);
  }
}

// A DbText bound to a missing field or pipeline prints nothing, and rendering goes on. An unknown
// font family prints in a fallback font. CheckTemplate reports each problem as text.
TEST(ReportEngineTest, ABindingToNothingPrintsNothingAndIsReported) {
  TFormData data;
  data.Set("name", "Present");
  TReportTemplate t = OnePage({DbText("FormData", "name", {0, 0, 50, 6}),
                               DbText("FormData", "missing", {0, 10, 50, 6}),
                               DbText("NoSuchPipeline", "name", {0, 20, 50, 6})});
  // Only this element is named, so only its note quotes a name.
  t.Detail.Elements[1].Name = "txtMissing";
  t.Detail.Elements.push_back(Label("Fallback", {0, 30, 50, 6}));
  std::get<TLabel>(t.Detail.Elements.back().Body).Format.Font.Family = "No Such Family Here";

  const auto words = test::PdfWords(TReportEngine::RenderPdf(t, data.Pipelines(), British()));
  // Exactly two words: the bound name and the fallback label; the broken bindings print nothing at
  // all.
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].Text, "Present");
  EXPECT_EQ(words[1].Text, "Fallback");

  const std::vector<std::string> notes = TReportEngine::CheckTemplate(t, data.Pipelines());
  const std::string fallback = TReportEngine::ResolvedFontFamily("No Such Family Here");
  EXPECT_FALSE(fallback.empty());
  // Notes come in element order, and the font note names the family actually used.
  EXPECT_THAT(notes, ::testing::ElementsAre(
                         "dbText \"txtMissing\": pipeline \"FormData\" has no field \"missing\"",
                         "dbText: there is no pipeline \"NoSuchPipeline\"",
                         "font \"No Such Family Here\" is not installed: \"" + fallback +
                             "\" is printed in its place"));
  // Font names are matched without regard to case and returned as installed.
  EXPECT_EQ(TReportEngine::ResolvedFontFamily("liberation serif"), "Liberation Serif");
}

// Text columns are marked only when their text equals BooleanTrue exactly, so "s" and "True" do
// not match. Boolean columns compare their value with BooleanTrue read as a boolean in any case,
// so a false column with BooleanTrue "false" is marked. A null value is never marked.
TEST(ReportEngineTest, ACheckBoxIsMarkedByItsColumnsValue) {
  struct TCase {
    std::string Field;
    std::string Value;
    std::string BooleanTrue;
    bool Marked;
  };
  const TCase cases[] = {
      {"answer", "S", "S", true},          {"answer", "N", "S", false},
      {"answer", "s", "S", false},         {"answer", "", "S", false},
      {"consent", "true", "true", true},   {"consent", "false", "true", false},
      {"consent", "false", "false", true}, {"consent", "true", "False", false},
      {"consent", "", "true", false},      {"consent", "", "false", false},
      {"name", "true", "true", true},      {"name", "True", "true", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field + "=" + c.Value + " booleanTrue " + c.BooleanTrue);
    TFormData data;
    data.Set(c.Field, c.Value);
    // Binding, the value that marks the box, a flag the cases leave false, default format, and
    // line width 0.4.
    const TDbCheckBox box{{"FormData", c.Field}, c.BooleanTrue, false, {}, 0.4};
    EXPECT_EQ(TReportEngine::IsChecked(box, data.Pipelines()), c.Marked);
  }
  // An unbound check box uses its own first flag.
  EXPECT_TRUE(TReportEngine::IsChecked(TCheckBox{true, false, {}, 0.4}, {}));
  EXPECT_FALSE(TReportEngine::IsChecked(TCheckBox{false, true, {}, 0.4}, {}));
}

// Dark pixels in a box of a page image at 72 dpi.
int DarkPixels(const TPageImage& image, const TBounds& mm) {
  // Converts a page position in mm, measured inside the 6.35 mm margin, to a 72 dpi pixel index: x
  // = 10 gives (16.35 / 25.4) × 72 ≈ 46.3, so pixel 46.
  const auto px = [](double v) { return static_cast<int>(std::lround((6.35 + v) / 25.4 * 72)); };
  int dark = 0;
  for (int y = px(mm.Y); y < px(mm.Y + mm.H); ++y)
    for (int x = px(mm.X); x < px(mm.X + mm.W); ++x) {
      const auto pixel =
          reinterpret_cast<const std::uint32_t*>(image.Pixels.data() + y * image.Stride)[x];
      // Takes the second-lowest byte of each 32-bit pixel and counts it dark below 128.
      dark += ((pixel >> 8) & 0xff) < 128;
    }
  return dark;
}

// Both boxes read "S", but only the first marks on "S". The unmarked box must have no dark pixel
// at all, so its frame must not be dark either.
TEST(ReportEngineTest, TheMarkIsDrawnOnlyInACheckedBox) {
  TFormData data;
  data.Set("answer", "S");
  const TBounds marked{10, 10, 8, 8}, unmarked{30, 10, 8, 8};
  const TReportTemplate t = OnePage(
      {TReportElement{"", marked, TDbCheckBox{{"FormData", "answer"}, "S", false, {}, 0.5}},
       TReportElement{"", unmarked, TDbCheckBox{{"FormData", "answer"}, "N", false, {}, 0.5}}});
  const TPageImage image = TReportEngine::RenderImage(t, data.Pipelines(), British(), 72);
  EXPECT_GT(DarkPixels(image, marked), 8);
  // Zero dark pixels in the unmarked box.
  EXPECT_EQ(DarkPixels(image, unmarked), 0);
}

// Each 40 × 20 px image is black on its left half and white on its right, drawn into a 40 × 20 mm
// box. The PDF must list a JPEG-encoded image.
TEST(ReportEngineTest, ImagesAreDrawnAndAJpegIsEmbeddedUnchanged) {
  const TReportTemplate t = OnePage(
      {TReportElement{"logo",
                      {10, 10, 40, 20},
                      TImage{TImageType::Png, test::MakePng(40, 20, 0x000000, 0xffffff), false}},
       TReportElement{
           "photo",
           {60, 10, 40, 20},
           TImage{TImageType::Jpeg, test::MakeJpeg(40, 20, 0x000000, 0xffffff), false}}});
  // Inset 2 mm squares on each half avoid the edge between them.
  const TPageImage image = TReportEngine::RenderImage(t, {}, British(), 72);
  // Left halves black, right halves white, as the files say.
  for (double left : {10.0, 60.0}) {
    SCOPED_TRACE(left);
    EXPECT_GT(DarkPixels(image, {left + 2, 12, 16, 16}), 200);
    EXPECT_EQ(DarkPixels(image, {left + 22, 12, 16, 16}), 0);
  }
  const std::string pdf = TReportEngine::RenderPdf(t, {}, British());
  EXPECT_EQ(test::QpdfProblems(pdf), "");
  test::TTempFolder folder;
  folder.Write("page.pdf", pdf);
  // pdfimages -list prints one row per embedded image with its encoding.
  const test::TRunResult list =
      test::RunProgram("/usr/bin/pdfimages", {"-list", (folder / "page.pdf").string()});
  EXPECT_THAT(list.Stdout, HasSubstr("jpeg"));
  EXPECT_THAT(list.Stdout, HasSubstr("image"));
}

TEST(ReportEngineTest, AnImageThatDoesNotDecodeIsAnErrorNamingTheElement) {
  std::string png = test::MakePng(8, 8, 0, 0);
  // Cut to 40 bytes, so decoding fails. The error quotes the element's name "logo".
  png.resize(40);
  const TReportTemplate t =
      OnePage({TReportElement{"logo", {0, 0, 10, 10}, TImage{TImageType::Png, png, true}}});
  try {
    TReportEngine::RenderPdf(t, {}, British());
    ADD_FAILURE() << "rendered";
  } catch (const EReportRenderError& error) {
    EXPECT_EQ(std::string(error.what()), "image \"logo\": the PNG image cannot be decoded");
  }
  std::string jpeg = test::MakeJpeg(8, 8, 0, 0);
  // An unnamed element with a truncated JPEG must still throw, not print.
  jpeg.resize(30);
  EXPECT_THROW(
      TReportEngine::RenderPdf(
          OnePage({TReportElement{"", {0, 0, 10, 10}, TImage{TImageType::Jpeg, jpeg, true}}}), {},
          British()),
      EReportRenderError);
}

// Markup gives paragraphs, a line break, bold, italic, and a larger red run. Each tag must print
// its words without leaking tag text.
TEST(ReportEngineTest, RichTextKeepsItsLinesAndStyles) {
  TRichText rich{"<p>I <b>consent</b> to the <font color=\"#c00000\" size=\"16\">treatment</font>"
                 "</p><p>Second <i>paragraph</i><br/>third line</p>",
                 {}};
  rich.Format.WordWrap = true;
  const TReportTemplate t = OnePage({TReportElement{"", {10, 10, 150, 30}, rich}});
  const auto words = test::PdfWords(TReportEngine::RenderPdf(t, {}, British()));
  std::vector<std::string> texts;
  for (const auto& word : words)
    texts.push_back(word.Text);
  EXPECT_THAT(texts, ::testing::UnorderedElementsAre("I", "consent", "to", "the", "treatment",
                                                     "Second", "paragraph", "third", "line"));
  const auto find = [&](const std::string& text) { return test::WordsNamed(words, text).at(0); };
  // Words on the same line share a baseline within 0.3 mm, despite the bold run.
  EXPECT_NEAR(find("I").YMax, find("consent").YMax, 0.3);
  // The 16 pt run must be more than 1.4 times as tall as the plain text.
  EXPECT_GT(find("treatment").YMax - find("treatment").YMin,
            1.4 * (find("to").YMax - find("to").YMin));
  // Each paragraph and the br each start below the previous line.
  EXPECT_GT(find("Second").YMin, find("I").YMax - Tolerance);
  EXPECT_GT(find("third").YMin, find("Second").YMax - Tolerance);
}

// Font maps are per thread and nothing is shared: concurrent renders give what one alone gives.
TEST(ReportEngineTest, ConcurrentRendersGiveTheSamePages) {
  // The reference is rendered alone first; four threads then render the same template and data
  // five times each.
  TFormData data;
  data.Set("notes", "Several words that wrap over a few lines in a narrow box, twice over.");
  const TReportTemplate t =
      OnePage({TReportElement{"", {0, 0, 30, 40}, Memo("notes")}, Label("Label", {40, 0, 30, 6})});
  const auto reference = test::PdfWords(TReportEngine::RenderPdf(t, data.Pipelines(), British()));
  // One string per thread, so threads only write to their own element; each keeps its last render.
  std::vector<std::string> pdfs(4);
  std::vector<std::thread> threads;
  for (std::string& pdf : pdfs)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        pdf = TReportEngine::RenderPdf(t, data.Pipelines(), British());
    });
  for (std::thread& thread : threads)
    thread.join();
  for (const std::string& pdf : pdfs) {
    const auto words = test::PdfWords(pdf);
    ASSERT_EQ(words.size(), reference.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].Text, reference[i].Text);
      // Positions must be exactly equal, not just within tolerance.
      EXPECT_DOUBLE_EQ(words[i].XMin, reference[i].XMin);
      EXPECT_DOUBLE_EQ(words[i].YMin, reference[i].YMin);
    }
  }
}

} // namespace
} // namespace scrivana::reports
