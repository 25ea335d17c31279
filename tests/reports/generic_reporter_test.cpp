/*
 * Tests TGenericReporter, which takes a form definition, posted form values, patient and site
 * details and a report template file and produces a PDF. The checks follow the path through its
 * members. ResolveTemplate picks the template file inside a folder. BuildDataSets makes the cds,
 * cdsPatient and cdsSiteDetails datasets, and FeedDataSets then appends one record of checked
 * values. ppReportBeforePrint fills in missing date formats, and CreatePDFReport runs the whole
 * chain, with the printed words measured by poppler. DesignTemplate fills the same datasets with
 * sample values for designing templates.
 */
#include "model/model_errors.h"
#include "platform/json/json_text.h"
#include "reports/generic_reporter.h"
#include "reports/pdf_words.h"
#include "reports/report_template_format.h"
#include "support/temp_folder.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace scrivana {
namespace {

using reports::TBounds;
using reports::TDataBinding;
using reports::TDbText;
using reports::TReportElement;
using reports::TReportTemplate;
using ::testing::HasSubstr;
using ::testing::Not;

// Locale id passed to the reporter and to CreatePDFReport; under it the tests expect
// day/month/year dates such as "29/02/1980".
constexpr std::int32_t British = 2057;

// The shared definition: seven fields over two tabs, covering each type the reporter maps to a
// column. Its template attribute names the file that TCreatePdfTest writes. The enum's max "abc"
// is not a number, and BuildDataSets still gives that column a size of 256.
const char* const ConsentDefinition = R"(<form template="consent-form.rtm">
  <tab>
    <field name="visitDate" type="datetime" title="Visit"/>
    <field name="notes" type="text" max="200" title="Notes"/>
    <field name="shortName" type="string" max="5" title="Short"/>
  </tab>
  <tab>
    <field name="consent" type="Boolean" title="I consent"/>
    <field name="weight" type="double" title="Weight"/>
    <field name="visits" type="short" title="Visits"/>
    <field name="choice" type="enum" max="abc" title="Choice"/>
  </tab>
</form>)";

// Sign parameters are attached only when withSignParams is set. So Content("consent", "", true)
// carries an empty sign template, which is not the same as having no sign parameters.
TCPContentForm Content(std::string id, std::string signTemplate = {}, bool withSignParams = false) {
  TCPContentForm content;
  content.id = std::move(id);
  if (withSignParams) {
    TCPSignParameters parameters;
    parameters.template_ = std::move(signTemplate);
    content.SetSignParams(parameters);
  }
  return content;
}

// Candidates are tried in order: the sign parameters' template, then the definition's template
// attribute on whatever root element it has, then the content id with ".rtm". Relative candidates
// count only if they resolve to a regular file that stays inside the folder after links are
// followed. A failed candidate falls through to the next one.
TEST(GenericReporterTest, ResolveTemplateTriesTheCandidatesInOrderInsideTheFolderOnly) {
  test::TTempFolder root;
  const std::filesystem::path folder = root / "FormTpls";
  root.Write("FormTpls/consent.rtm", "x");
  root.Write("FormTpls/chosen.rtm", "x");
  root.Write("FormTpls/fromdef.rtm", "x");
  root.Write("FormTpls/sub/inner.rtm", "x");
  root.Write("outside.rtm", "x");
  root.Write("cwd/cwdonly.rtm", "x");
  // A directory whose name looks like a template, so a candidate that exists but is not a regular
  // file is refused (the "folder" case).
  std::filesystem::create_directory(root / "FormTpls/folder.rtm");
  // The link sits inside the folder but points outside it, so "link.rtm" is refused and the lookup
  // falls through to consent.rtm.
  std::filesystem::create_symlink(root / "outside.rtm", root / "FormTpls/link.rtm");

  const TFormDefinition withTemplate =
      TFormDefinition::LoadFromText(R"(<form template="fromdef.rtm"/>)");
  const TFormDefinition emptyTemplate = TFormDefinition::LoadFromText(R"(<form template=""/>)");
  const TFormDefinition noTemplate = TFormDefinition::LoadFromText(R"(<form/>)");
  const TFormDefinition otherRoot =
      TFormDefinition::LoadFromText(R"(<doc template="fromdef.rtm"/>)");
  // Absolute path to the file outside the folder, used both as an absolute candidate and as the
  // target that "../outside.rtm" reaches.
  const std::string outside = (root / "outside.rtm").string();

  struct TCase {
    std::string Name;
    std::optional<TCPContentForm> Content;
    const TFormDefinition* Definition;
    std::optional<std::filesystem::path> Found;
  };
  std::vector<TCase> cases;
  cases.push_back({"sign params first", Content("consent", "chosen.rtm", true), &withTemplate,
                   folder / "chosen.rtm"});
  cases.push_back({"then the definition's attribute", Content("consent"), &withTemplate,
                   folder / "fromdef.rtm"});
  cases.push_back(
      {"on any document element", Content("consent"), &otherRoot, folder / "fromdef.rtm"});
  cases.push_back({"then the id", Content("consent"), &noTemplate, folder / "consent.rtm"});
  cases.push_back({"empty sign params template is skipped", Content("consent", "", true),
                   &withTemplate, folder / "fromdef.rtm"});
  cases.push_back({"a missing file is skipped", Content("consent", "none.rtm", true), &withTemplate,
                   folder / "fromdef.rtm"});
  cases.push_back({"an empty attribute names no file", Content("consent"), &emptyTemplate,
                   folder / "consent.rtm"});
  cases.push_back({"a sub-folder", Content("consent", "sub/inner.rtm", true), &noTemplate,
                   folder / "sub/inner.rtm"});
  cases.push_back({"leaving the folder counts as not found",
                   Content("consent", "../outside.rtm", true), &noTemplate,
                   folder / "consent.rtm"});
  cases.push_back({"so does a link out of it", Content("consent", "link.rtm", true), &noTemplate,
                   folder / "consent.rtm"});
  cases.push_back({"a folder is not a file", Content("folder"), &noTemplate, std::nullopt});
  // Unlike "../outside.rtm", an absolute candidate is expected back unchanged, even though it lies
  // outside the folder.
  cases.push_back({"a rooted candidate is used as it stands", Content("consent", outside, true),
                   &withTemplate, std::filesystem::path(outside)});
  // With no definition, only the id is tried; "../outside" reaches a real file, but outside the
  // folder, so nothing is found.
  cases.push_back({"an id that leaves the folder", Content("../outside"), nullptr, std::nullopt});
  cases.push_back({"no definition", Content("consent"), nullptr, folder / "consent.rtm"});
  cases.push_back({"nothing at all", std::nullopt, nullptr, std::nullopt});
  // cwdonly.rtm exists only in the working directory set below, which proves lookups are not made
  // relative to the process's current folder.
  cases.push_back(
      {"the current folder is not looked in", Content("cwdonly"), &noTemplate, std::nullopt});

  // The working directory is switched to root/cwd for the loop and restored afterwards, so the
  // cwdonly case has something it could wrongly find and later tests see the original folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(root / "cwd");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starting from "stale" shows that ResolveTemplate always overwrites the result, leaving an
    // empty path when it returns false.
    std::filesystem::path found = "stale";
    const bool result = TGenericReporter::ResolveTemplate(folder, c.Content ? &*c.Content : nullptr,
                                                          c.Definition, found);
    EXPECT_EQ(result, c.Found.has_value());
    EXPECT_EQ(found, c.Found.value_or(std::filesystem::path()));
  }
  std::filesystem::current_path(before);
}

// One column per definition field, in definition order across tabs. datetime gives DateTime, text
// and string give String sized by max, Boolean gives Boolean, double gives Single, short gives
// Integer, and enum gives String 256.
TEST(GenericReporterTest, BuildDataSetsMakesAColumnPerFieldByType) {
  const TFormDefinition definition = TFormDefinition::LoadFromText(ConsentDefinition);
  TExactPatientDetailsUK patient;
  TDentalServiceProviderDetails site;
  TGenericReporter reporter(British);
  reporter.BuildDataSets(&site, &patient, &definition);

  struct TColumn {
    std::string Name;
    dataset::TFieldType Type;
    int Size;
  };
  const TColumn wanted[] = {
      {"visitDate", dataset::TFieldType::DateTime, 0}, {"notes", dataset::TFieldType::String, 200},
      {"shortName", dataset::TFieldType::String, 5},   {"consent", dataset::TFieldType::Boolean, 0},
      {"weight", dataset::TFieldType::Single, 0},      {"visits", dataset::TFieldType::Integer, 0},
      {"choice", dataset::TFieldType::String, 256}};
  // defs is checked index by index against wanted, so the column order must follow the definition.
  const auto& defs = reporter.cds.FieldDefs();
  ASSERT_EQ(defs.size(), std::size(wanted));
  for (std::size_t i = 0; i < defs.size(); ++i) {
    SCOPED_TRACE(wanted[i].Name);
    EXPECT_EQ(defs[i].Name, wanted[i].Name);
    EXPECT_EQ(defs[i].Type, wanted[i].Type);
    EXPECT_EQ(defs[i].Size, wanted[i].Size);
  }
  // The dataset is open but empty; records come only from FeedDataSets or DesignTemplate.
  EXPECT_TRUE(reporter.cds.Active());
  EXPECT_EQ(reporter.cds.RecordCount(), 0u);
  // The patient and site datasets get their own columns from the details objects passed in.
  EXPECT_TRUE(reporter.cdsPatient.FindField("NhsNumber"));
  EXPECT_TRUE(reporter.cdsSiteDetails.FindField("PracticeName"));
}

// Each refusal is an EServiceError with an exact message. Duplicate detection ignores case: "a"
// then "A" clashes, and the message quotes the later name.
TEST(GenericReporterTest, BuildDataSetsRefusesFieldsWithoutAColumn) {
  struct TCase {
    std::string Fields;
    std::string Message;
  };
  const TCase cases[] = {
      {R"(<field name="notes" type="memo"/>)", "Unknown field type memo for field notes"},
      {R"(<field name="a" type="text"/><field name="A" type="boolean"/>)",
       "Duplicate field name 'A'"},
      {R"(<field type="text"/>)", "Field name missing"},
  };
  // A fresh definition and reporter per case, with null details, because only the form columns
  // matter here.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Fields);
    const TFormDefinition definition =
        TFormDefinition::LoadFromText("<form><tab>" + c.Fields + "</tab></form>");
    TGenericReporter reporter;
    try {
      reporter.BuildDataSets(nullptr, nullptr, &definition);
      ADD_FAILURE() << "accepted";
    } catch (const EServiceError& error) {
      EXPECT_EQ(std::string(error.what()), c.Message);
    }
  }
}

// A fresh reporter per case, so the record checked is the only one. Text is trimmed, and each CRLF
// becomes " | ": "Line one\r\nLine two\r\n\r\nfour" yields "Line one | Line two |  | four". A lone
// LF stays. Strings are cut to max characters, so "  Émilie" is trimmed and then cut to "Émili",
// counting É as one character. Dates take unpadded parts, and empty values stay null.
TEST(GenericReporterTest, FeedDataSetsAppliesTheValueRules) {
  struct TCase {
    std::string Name;
    std::string Value;
    std::string Stored; // AsString of the column afterwards
  };
  // Stored is what AsString returns afterwards, so booleans read back as "True"/"False" whatever
  // case was posted, and null reads back as "".
  const TCase cases[] = {
      {"notes", "  Hello there \t", "Hello there"},
      {"notes", "Line one\r\nLine two\r\n\r\nfour", "Line one | Line two |  | four"},
      {"notes", "lone\nbreak", "lone\nbreak"},
      {"shortName", "Bartholomew", "Barth"},
      {"shortName", "  Émilie", "Émili"},
      {"visitDate", "2016-04-25", "2016-04-25"},
      {"visitDate", " 2016-4-5 ", "2016-04-05"},
      {"visitDate", "2016-04-25T10:30", "2016-04-25T10:30:00"},
      {"visitDate", "", ""},
      {"consent", "true", "True"},
      {"consent", "FALSE", "False"},
      {"consent", "", ""},
      {"weight", "9.5", "9.5"},
      {"visits", "12", "12"},
      {"choice", "b", "b"},
  };
  const TFormDefinition definition = TFormDefinition::LoadFromText(ConsentDefinition);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + "=" + c.Value);
    TGenericReporter reporter;
    reporter.BuildDataSets(nullptr, nullptr, &definition);
    TFormDataExchange item;
    item.Data.Append(c.Name, c.Value);
    reporter.FeedDataSets(nullptr, nullptr, &item);
    ASSERT_EQ(reporter.cds.RecordCount(), 1u);
    EXPECT_EQ(reporter.cds.FieldByName(c.Name).AsString(), c.Stored);
  }
}

// Unparseable or impossible values, such as 30 February, throw EServiceError instead of being
// stored. A posted name must match a column: "Visits " matches none.
TEST(GenericReporterTest, FeedDataSetsRefusesAValueAColumnCannotTake) {
  struct TCase {
    std::string Name;
    std::string Value;
    std::string Message;
  };
  const TCase cases[] = {
      {"visitDate", "25th April", "'25th April' is not a valid date and time"},
      {"visitDate", "2016-02-30", "'2016-02-30' is not a valid date and time"},
      {"consent", "maybe", "'maybe' is not a valid boolean value for field 'consent'"},
      {"visits", "many", "'many' is not a valid integer value"},
      {"Visits ", "1", "Field 'Visits ' not found"},
  };
  const TFormDefinition definition = TFormDefinition::LoadFromText(ConsentDefinition);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + "=" + c.Value);
    TGenericReporter reporter;
    reporter.BuildDataSets(nullptr, nullptr, &definition);
    TFormDataExchange item;
    item.Data.Append(c.Name, c.Value);
    try {
      reporter.FeedDataSets(nullptr, nullptr, &item);
      ADD_FAILURE() << "accepted";
    } catch (const EServiceError& error) {
      EXPECT_EQ(std::string(error.what()), c.Message);
    }
  }
}

// For each DbText with an empty format bound to a date column, ppReportBeforePrint uses the
// column's own format if it has one, else the locale's short date. Explicit formats, non-date
// columns, unknown pipelines and unknown fields keep "".
TEST(GenericReporterTest, DatesWithoutADisplayFormatGetTheColumnsOrTheLocales) {
  const TFormDefinition definition = TFormDefinition::LoadFromText(ConsentDefinition);
  TGenericReporter reporter(British);
  TExactPatientDetailsUK patient;
  reporter.BuildDataSets(nullptr, &patient, &definition);
  // Set after BuildDataSets, so this column format should win over the locale's "dd/MM/y".
  reporter.cds.FieldByName("visitDate").SetDisplayFormat("d MMM y");
  // Builds an unnamed, unpositioned DbText with the given binding and format, not blank-when-zero.
  const auto text = [](std::string pipeline, std::string field, std::string format) {
    return TReportElement{
        "", {}, TDbText{{std::move(pipeline), std::move(field)}, std::move(format), false, {}}};
  };
  // Order matters: the expected formats below are listed in this same order.
  reporter.ppReport.Detail.Elements = {
      text("FormData", "visitDate", ""),  text("PatientData", "dob", ""),
      text("PatientData", "dob", "yyyy"), text("PatientData", "lastName", ""),
      text("NoPipeline", "dob", ""),      text("PatientData", "noColumn", "")};
  reporter.ppReportBeforePrint();
  std::vector<std::string> formats;
  for (const TReportElement& element : reporter.ppReport.Detail.Elements)
    formats.push_back(std::get<TDbText>(element.Body).DisplayFormat);
  EXPECT_THAT(formats, ::testing::ElementsAre("d MMM y", "dd/MM/y", "yyyy", "", "", ""));

  // Called directly, the lookup returns the fallback for an unknown pipeline but throws
  // EDatabaseError for a missing field in a known pipeline. ppReportBeforePrint still left
  // noColumn at "".
  const reports::TReportPipelines pipelines = reporter.Pipelines();
  EXPECT_EQ(TLocaleReportBuilderUtils::FetchDisplayFormatToDateTeimField(
                std::get<TDbText>(text("Elsewhere", "dob", "").Body), pipelines, "fallback"),
            "fallback");
  EXPECT_THROW(TLocaleReportBuilderUtils::FetchDisplayFormatToDateTeimField(
                   std::get<TDbText>(text("PatientData", "noColumn", "").Body), pipelines, "x"),
               dataset::EDatabaseError);
}

// The whole road: definition, posted values, details and a template file in, a PDF out whose
// words sit where the template puts them.
class TCreatePdfTest : public ::testing::Test {
protected:
  // consent-form.rtm is the name the definition's template attribute gives, so Render with id
  // "consent" finds the file through the definition, not through the id.
  void SetUp() override {
    FDefinition = TFormDefinition::LoadFromText(ConsentDefinition);
    FPatient.lastName = "Okonkwo";
    FPatient.firstName = "Adaeze";
    FPatient.dob = json::TDateTime::FromDate(1980, 2, 29);
    FSite.PracticeName = "Riverside Dental";
    FItem.Data.Append("visitDate", "2016-04-25");
    FItem.Data.Append("notes", "First line\r\nSecond line");
    FItem.Data.Append("shortName", "Bartholomew");
    FItem.Data.Append("consent", "true");

    TReportTemplate t;
    // The header's 20 mm pushes every detail element 20 mm further down the page, as in the
    // expected tops below.
    t.Header.Height = 20;
    t.Header.Elements.push_back(Bound("SiteDetailsData", "PracticeName", {100, 5, 80, 6}));
    t.Detail.Height = 200;
    t.Detail.Elements = {Bound("PatientData", "lastName", {40, 15, 80, 6}),
                         Bound("PatientData", "dob", {40, 22, 80, 6}),
                         Bound("FormData", "visitDate", {40, 29, 60, 6}),
                         Bound("FormData", "shortName", {40, 36, 60, 6}),
                         Bound("FormData", "notes", {0, 48, 150, 6})};
    // Written into the fixture's temporary folder, which is also the folder Render passes as the
    // template folder.
    reports::TReportTemplateFormat::WriteFile(t, FFolder / "consent-form.rtm");
  }

  // An unnamed DbText at the given bounds, with no display format, so dates fall back to the
  // locale's short date.
  static TReportElement Bound(std::string pipeline, std::string field, TBounds bounds) {
    return TReportElement{"", bounds,
                          TDbText{{std::move(pipeline), std::move(field)}, "", false, {}}};
  }

  // Returns whatever CreatePDFReport leaves in pdf; it stays empty when no template is found.
  std::string Render(const TCPContentForm& content, const TFormDefinition* definition) {
    std::string pdf;
    TGenericReporter::CreatePDFReport(&FItem, &content, definition, &FSite, &FPatient,
                                      FFolder.Path(), pdf, British);
    return pdf;
  }

  test::TTempFolder FFolder;
  // A placeholder until SetUp loads ConsentDefinition.
  TFormDefinition FDefinition = TFormDefinition::LoadFromText("<form/>");
  TExactPatientDetailsUK FPatient;
  TDentalServiceProviderDetails FSite;
  TFormDataExchange FItem;
};

// Worked position for Okonkwo: left = 6.35 margin + 40 = 46.35 mm, top = 6.35 margin + 20 header +
// 15 = 41.35 mm. The dob prints in the locale's short date, and shortName prints already cut to
// "Barth".
TEST_F(TCreatePdfTest, TheValuesPrintAtTheTemplatesPositions) {
  const std::string pdf = Render(Content("consent"), &FDefinition);
  ASSERT_TRUE(pdf.starts_with("%PDF-"));
  EXPECT_EQ(test::QpdfProblems(pdf), "");
  const std::vector<test::TPdfWord> words = test::PdfWords(pdf);

  struct TCase {
    std::string Word;
    double Left; // mm on the page: margin 6.35, then the band and the element
    double Top;
  };
  // Each word must appear exactly once, within 0.5 mm of its box's top-left corner.
  const TCase cases[] = {
      {"Riverside", 6.35 + 100, 6.35 + 5},       {"Okonkwo", 6.35 + 40, 6.35 + 20 + 15},
      {"29/02/1980", 6.35 + 40, 6.35 + 20 + 22}, {"25/04/2016", 6.35 + 40, 6.35 + 20 + 29},
      {"Barth", 6.35 + 40, 6.35 + 20 + 36},      {"First", 6.35, 6.35 + 20 + 48},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Word);
    const auto found = test::WordsNamed(words, c.Word);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].XMin, c.Left, 0.5);
    EXPECT_NEAR(found[0].YMin, c.Top, 0.5);
  }
  // Words are joined with spaces so that phrases spread over several words can be searched.
  std::string all;
  for (const auto& word : words)
    all += word.Text + " ";
  EXPECT_THAT(all, HasSubstr("First line | Second line"));
  // The full name must not appear anywhere; only the cut value is printed.
  EXPECT_THAT(all, Not(HasSubstr("Bartholomew")));
}

// With no content and no template attribute, and again with an id that names no file,
// CreatePDFReport returns without throwing and leaves pdf empty.
TEST_F(TCreatePdfTest, NoTemplateWritesNothing) {
  std::string pdf = "";
  const TFormDefinition noTemplate = TFormDefinition::LoadFromText("<form/>");
  TGenericReporter::CreatePDFReport(&FItem, nullptr, &noTemplate, &FSite, &FPatient, FFolder.Path(),
                                    pdf, British);
  EXPECT_EQ(pdf, "");
  pdf = Render(Content("unknown-form"), &noTemplate);
  EXPECT_EQ(pdf, "");
}

// The id alone finds consent-form.rtm, but with no definition the call throws
// FormDefinitionNotFound naming that id.
TEST_F(TCreatePdfTest, ATemplateWithoutItsDefinitionIsAnErrorNamingTheForm) {
  try {
    Render(Content("consent-form"), nullptr);
    ADD_FAILURE() << "rendered";
  } catch (const FormDefinitionNotFound& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to find form definition consent-form");
  }
}

// The template file is replaced by XML that is not a template. The error names the file but must
// repeat none of its text, neither element names nor content.
TEST_F(TCreatePdfTest, AFileThatIsNotATemplateIsAnErrorWithoutItsContent) {
  FFolder.Write("consent-form.rtm", "<notes>the patient's secret diary</notes>");
  try {
    Render(Content("consent"), &FDefinition);
    ADD_FAILURE() << "rendered";
  } catch (const reports::EReportTemplateError& error) {
    EXPECT_THAT(error.what(), HasSubstr("consent-form.rtm: not a report template"));
    EXPECT_THAT(error.what(), Not(HasSubstr("diary")));
    EXPECT_THAT(error.what(), Not(HasSubstr("notes")));
  }
}

// DesignTemplate makes one sample record. Notes get twenty X's, and shortName's max of 5 caps its
// X's at five. Numbers are 9.9 and 99, and the date is the present moment. The patient class named
// by string decides the patient columns, here NhiNumber with a label as its value.
TEST(GenericReporterTest, DesignTemplateFillsTheDatasetsWithSampleValues) {
  const TFormDefinition definition = TFormDefinition::LoadFromText(ConsentDefinition);
  // Taken before the call, so the sample visitDate must fall between this and a later Now().
  const double before = json::TDateTime::Now().Days();
  const std::unique_ptr<TGenericReporter> reporter =
      TGenericReporter::DesignTemplate(&definition, "TExactPatientDetailsNZ", British);
  dataset::TDataSet& cds = reporter->cds;
  ASSERT_EQ(cds.RecordCount(), 1u);
  EXPECT_EQ(cds.FieldByName("notes").AsString(), "XXXXXXXXXXXXXXXXXXXX");
  EXPECT_EQ(cds.FieldByName("shortName").AsString(), "XXXXX");
  // The Single column keeps 9.9 only at float precision, so the expected text is the formatting of
  // 9.9 rounded to float.
  EXPECT_EQ(cds.FieldByName("weight").AsString(), json::FormatNumber(double(float(9.9))));
  EXPECT_EQ(cds.FieldByName("visits").AsInteger(), 99);
  EXPECT_GE(cds.FieldByName("visitDate").AsDateTime().Days(), before);
  EXPECT_LE(cds.FieldByName("visitDate").AsDateTime().Days(), json::TDateTime::Now().Days());
  EXPECT_EQ(reporter->cdsPatient.FieldByName("NhiNumber").AsString(), "NHI Number");
  EXPECT_EQ(reporter->cdsPatient.FieldByName("dob").AsString(), "1977-07-24");
  EXPECT_FALSE(reporter->cdsSiteDetails.FieldByName("PracticeName").AsString().empty());
  // The site's Date is today at midnight: its day count has no fraction.
  EXPECT_EQ(reporter->cdsSiteDetails.FieldByName("Date").AsDateTime().Days(),
            std::floor(json::TDateTime::Now().Days()));
  // The datasets preview through the engine like a rendering.
  EXPECT_TRUE(reports::TReportEngine::RenderPdf(reporter->ppReport, reporter->Pipelines(),
                                                reporter->LocalFormatSettings)
                  .starts_with("%PDF-"));

  std::set<std::string> booleans;
  // The consent sample varies between calls; repeated calls are expected to produce null, False
  // and True each at least once.
  for (int i = 0; i < 60; ++i) {
    const auto again = TGenericReporter::DesignTemplate(&definition, "TExactPatientDetailsUK");
    booleans.insert(again->cds.FieldByName("consent").AsString());
  }
  EXPECT_EQ(booleans, (std::set<std::string>{"", "False", "True"}));
}

// Class names must match exactly: the lower-case spelling is refused with
// EUnknownPatientDetailsClass, which lists every registered name in sorted order.
TEST(GenericReporterTest, DesignTemplateRefusesAClassThatIsNotRegistered) {
  const TFormDefinition definition = TFormDefinition::LoadFromText(ConsentDefinition);
  EXPECT_NO_THROW(TGenericReporter::DesignTemplate(&definition, "TExactPatientDetailsUK"));
  try {
    TGenericReporter::DesignTemplate(&definition, "texactpatientdetailsuk");
    ADD_FAILURE() << "accepted";
  } catch (const EUnknownPatientDetailsClass& error) {
    EXPECT_EQ(std::string(error.what()),
              "\"texactpatientdetailsuk\" is not a registered patient details class; the "
              "registered ones are: TExactPatientDetails, TExactPatientDetailsAus, "
              "TExactPatientDetailsBase, TExactPatientDetailsEire, TExactPatientDetailsNL, "
              "TExactPatientDetailsNZ, TExactPatientDetailsUK, TPatientDetails");
    // ClassName gives the exception type's own name.
    EXPECT_EQ(error.ClassName(), "EUnknownPatientDetailsClass");
  }
  // The question offered to a designer, with the UK class as its default answer.
  const auto question = TGenericReporter::DetailsClassQuestion();
  EXPECT_EQ(question.Title, "Select Patient Record Class");
  EXPECT_EQ(question.DefaultAnswer, "TExactPatientDetailsUK");
  EXPECT_THAT(question.Prompt,
              ::testing::StartsWith("Which patient record structure would you like to use in the "
                                    "report design process?\r\nPlease type one of the valid "
                                    "structurtes ids listed below\r\nTExactPatientDetails, "));
}

} // namespace
} // namespace scrivana

namespace scrivana {
namespace {

// A clinic's consent form as a designer lays it out (logo, panels, rich text, check boxes, dates,
// a memo that overflows): every word stays on the page inside the margins and no two words
// overlap.
TEST(GenericReporterTest, AClinicFormPrintsEveryWordInItsPlace) {
  // The designed template is copied in as consent.rtm, so the content id "consent" resolves it.
  test::TTempFolder folder;
  std::filesystem::copy_file(std::filesystem::path(SCRIVANA_TEST_DATA_DIR) / "consent_form.rtm",
                             folder / "consent.rtm");
  const TFormDefinition definition = TFormDefinition::LoadFromText(
      R"(<form><tab><field name="visitDate" type="datetime"/><field name="fee" type="double"/>
      <field name="notes" type="text" max="2000"/><field name="consent" type="boolean"/>
      <field name="photos" type="boolean"/></tab></form>)");
  TExactPatientDetailsUK patient;
  // Fake patient data whose date of birth is expected to print as 24/07/1977.
  patient.FillWithFakeData();
  TDentalServiceProviderDetails site;
  site.PracticeName = "Riverside Dental Practice";
  site.PracticeAddress = {"12 Mill Lane", "Riverside", "Northam NO1 2AB"};
  site.Date = json::TDateTime::FromDate(2024, 5, 14);
  TFormDataExchange item;
  item.Data.Append("visitDate", "2024-05-14");
  item.Data.Append("fee", "1234.5");
  std::string notes;
  // 400 words, with every 25th (i = 24, 49, ...) ending in CRLF, which FeedDataSets turns into " |
  // ". The text is far longer than the memo box can hold.
  for (int i = 0; i < 400; ++i)
    notes += "note" + std::to_string(i) + (i % 25 == 24 ? "\r\n" : " ");
  item.Data.Append("notes", notes);
  item.Data.Append("consent", "true");
  TCPContentForm content;
  content.id = "consent";

  std::string pdf;
  TGenericReporter::CreatePDFReport(&item, &content, &definition, &site, &patient, folder.Path(),
                                    pdf, British);
  EXPECT_EQ(test::QpdfProblems(pdf), "");
  const std::vector<test::TPdfWord> words = test::PdfWords(pdf);
  // A lower bound on the word count, so a nearly empty page cannot pass the checks below.
  ASSERT_GT(words.size(), 50u);
  // Each word must lie within the A4 page (210 × 297 mm) less the 6.35 mm margins, with a 0.5 mm
  // allowance. Each pair is also compared once.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const test::TPdfWord& a = words[i];
    SCOPED_TRACE(a.Text);
    EXPECT_GE(a.XMin, 6.35 - 0.5);
    EXPECT_LE(a.XMax, 210 - 6.35 + 0.5);
    EXPECT_GE(a.YMin, 6.35 - 0.5);
    EXPECT_LE(a.YMax, 297 - 6.35 + 0.5);
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      const test::TPdfWord& b = words[j];
      // Two boxes are apart if one ends before the other starts on either axis; 0.1 mm lets
      // touching boxes pass.
      const bool apart = a.XMax <= b.XMin + 0.1 || b.XMax <= a.XMin + 0.1 ||
                         a.YMax <= b.YMin + 0.1 || b.YMax <= a.YMin + 0.1;
      EXPECT_TRUE(apart) << "overlaps " << b.Text;
    }
  }
  // The memo's box holds a part of the notes; the rest is left out, not printed over the panel
  // below it.
  EXPECT_FALSE(test::WordsNamed(words, "note0").empty());
  // The last note is absent: the memo keeps only the lines that fit its box.
  EXPECT_TRUE(test::WordsNamed(words, "note399").empty());
  // The template's format prints the fee 1234.5 with a thousands separator and two decimals.
  EXPECT_EQ(test::WordsNamed(words, "1,234.50").size(), 1u);
  EXPECT_EQ(test::WordsNamed(words, "24/07/1977").size(), 1u);
}

} // namespace
} // namespace scrivana
