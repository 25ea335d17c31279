/*
 * Builds three one-record datasets (site details, patient details and the form's own values),
 * picks and loads a report template, and renders it to PDF appended to a string. BuildDataSets
 * must run before FeedDataSets: the first resets each dataset, defines its columns and creates it,
 * and the second appends and posts the single record. The form columns come from the form
 * definition's field types, and the posted text values are converted to fit them. Before
 * rendering, date columns bound without a display format get one from the column or from the
 * locale. DesignTemplate fills the same datasets with sample values instead of a posted form.
 */
#include "reports/generic_reporter.h"

#include "forms/xml_vocabulary.h"
#include "model/model_errors.h"
#include "platform/fs/safe_path.h"
#include "platform/text/ascii_text.h"
#include "reports/report_template_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>
#include <system_error>

namespace scrivana {
namespace {

// The question that picks a patient details class for design; DetailsClassQuestion appends the
// registered class names to the prompt and offers the default as the answer.
constexpr char DesignTitle[] = "Select Patient Record Class";
constexpr char DesignPrompt[] =
    "Which patient record structure would you like to use in the report design process?\r\n"
    "Please type one of the valid structurtes ids listed below\r\n";
constexpr char DesignDefaultAnswer[] = "TExactPatientDetailsUK";

// Sorted so that the prompt and the unknown-class error list the names in the same order every
// time.
std::vector<std::string> SortedClassNames() {
  std::vector<std::string> names = TPatientDetailsClasses::RegClassesNames();
  std::sort(names.begin(), names.end());
  return names;
}

// Comma-separated, e.g. "A" and "B" give "A, B"; empty when no class is registered.
std::string JoinedClassNames() {
  std::string joined;
  for (const std::string& name : SortedClassNames())
    joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// Leading and trailing blanks and control characters go, as a text trim does.
std::string_view Trimmed(std::string_view text) {
  // Every byte up to 0x20 counts as blank, so tabs, CR, LF and other control bytes go; bytes of
  // 0x80 and above (UTF-8 sequences) stay.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

// Each CR LF pair becomes " | " so a multi-line answer prints on one line, e.g. "a\r\nb" gives "a
// | b"; a lone CR or LF is kept as it is.
std::string JoinedLines(std::string_view text) {
  std::string joined;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      joined += " | ";
      ++i;
    } else {
      joined += text[i];
    }
  }
  return joined;
}

// A form's date as the tablet posts it: year, month and day separated by "-", blanks around
// allowed, no time. A year of one or two digits falls within fifty years of the current one.
std::optional<json::TDateTime> TryReadFormDate(std::string_view text) {
  text = Trimmed(text);
  int parts[3] = {0, 0, 0};
  std::size_t yearDigits = 0;
  for (int i = 0; i < 3; ++i) {
    // from_chars fails on empty text before front() is read; a leading "-" is refused by the
    // check, so no part can be negative.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parts[i]);
    const std::size_t digits = static_cast<std::size_t>(result.ptr - text.data());
    // More than four digits is refused for any part, so "12345-1-1" gives nothing.
    if (result.ec != std::errc() || digits == 0 || digits > 4 || text.front() == '-' ||
        text.front() == '+')
      return std::nullopt;
    if (i == 0)
      yearDigits = digits;
    text.remove_prefix(digits);
    if (i < 2) {
      if (text.empty() || text.front() != '-')
        return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty())
    return std::nullopt;
  int year = parts[0];
  // Two-digit years fall between fifty years back and forty-nine ahead: with a current year of
  // 2024, "30" gives 2030, "73" gives 2073, and "74" first gives 2074, which is past 2073, so
  // 1974.
  if (yearDigits <= 2) {
    const int current = json::TDateTime::Now().Decode().Year;
    year += current / 100 * 100;
    if (year < current - 50)
      year += 100;
    else if (year > current + 49)
      year -= 100;
  }
  json::TDateTime::TParts date;
  date.Year = year;
  date.Month = static_cast<unsigned>(parts[1]);
  date.Day = static_cast<unsigned>(parts[2]);
  // When TryEncode gives nothing, FeedValue stores the raw text instead of a date.
  return json::TDateTime::TryEncode(date);
}

// True, false or empty, at random: the designer sees all three.
void SetSampleBoolean(dataset::TField field) {
  // Seeded once per thread; 30 values split ten per remainder, so each of the three outcomes is
  // equally likely.
  thread_local std::mt19937 generator{std::random_device{}()};
  switch (std::uniform_int_distribution<int>(0, 29)(generator) % 3) {
  case 0:
    field.SetAsBoolean(false);
    break;
  case 1:
    field.SetAsBoolean(true);
    break;
  default:
    field.Clear();
    break;
  }
}

// Placeholders per column type so that a design preview shows every field filled; Integer and any
// unlisted type get 99.
void SetSampleValue(dataset::TField field) {
  using dataset::TFieldType;
  switch (field.DataType()) {
  case TFieldType::String:
    field.SetAsString("XXXXXXXXXXXXXXXXXXXX");
    break;
  case TFieldType::Boolean:
    SetSampleBoolean(field);
    break;
  case TFieldType::Date:
  case TFieldType::DateTime:
    field.SetAsDateTime(json::TDateTime::Now());
    break;
  case TFieldType::Single:
  case TFieldType::Double:
  case TFieldType::Currency:
    field.SetAsFloat(9.9);
    break;
  default:
    field.SetAsInteger(99);
    break;
  }
}

// Values arrive as text: string columns are trimmed and their lines joined, DateTime columns take
// a form date when one parses, and everything else goes through SetAsString for the dataset to
// convert.
void FeedValue(dataset::TField field, std::string_view value) {
  switch (field.DataType()) {
  case dataset::TFieldType::String:
    // The column keeps its width's worth: a longer value is cut, never refused.
    field.SetAsString(JoinedLines(Trimmed(value)));
    break;
  case dataset::TFieldType::DateTime:
    if (const auto date = TryReadFormDate(value))
      field.SetAsDateTime(*date);
    else
      field.SetAsString(value);
    break;
  default:
    field.SetAsString(value);
    break;
  }
}

void ResetDataSet(dataset::TDataSet& dataSet) {
  // Assigning a fresh dataset drops earlier definitions and records, so building again does not
  // add columns twice.
  dataSet = dataset::TDataSet();
}

// The candidate's file when it exists: a rooted candidate as it stands, any other inside the
// folder only, through the safe join.
std::optional<std::filesystem::path> ExistingCandidate(const std::filesystem::path& folder,
                                                       std::string_view candidate) {
  // An empty name or one holding a NUL byte cannot name a file, so it is refused before any path
  // is made.
  if (candidate.empty() || candidate.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::optional<std::filesystem::path> file;
  const std::filesystem::path asGiven(candidate);
  if (asGiven.is_absolute())
    file = asGiven;
  else
    file = fs::TSafePath::TryResolve(folder, candidate);
  std::error_code error;
  // The error_code overload returns false rather than throwing, so a missing, unreachable or
  // non-regular path (a folder) simply moves on to the next candidate.
  if (file && std::filesystem::is_regular_file(*file, error))
    return file;
  return std::nullopt;
}

} // namespace

// The message names every registered class so that the caller can correct the name.
EUnknownPatientDetailsClass::EUnknownPatientDetailsClass(std::string_view className)
    : EServiceError("EUnknownPatientDetailsClass",
                    std::string("\"")
                        .append(className)
                        .append("\" is not a registered patient details class; the registered "
                                "ones are: ")
                        .append(JoinedClassNames())) {}

TGenericReporter::TGenericReporter(std::int32_t localeId)
    : LocalFormatSettings(locale::TFormatSettings::OfLocaleId(localeId)) {}

void TGenericReporter::CreatePDFReport(const TFormDataExchange* FItem,
                                       const TCPContentForm* Content,
                                       const TFormDefinition* FormDef,
                                       const TDentalServiceProviderDetails* SiteDetails,
                                       const TPatientDetails* PatientDetails,
                                       const std::filesystem::path& TemplatesFolder,
                                       std::string& OutPdfStream, std::int32_t LocaleId) {
  std::filesystem::path templateFile;
  // With no template file found the call returns quietly and OutPdfStream stays as it was, even
  // when FormDef is also missing.
  if (!ResolveTemplate(TemplatesFolder, Content, FormDef, templateFile))
    return;
  // Without the definition the form's values have no columns: the page would print blank.
  if (!FormDef)
    throw FormDefinitionNotFound(Content ? Content->id : std::string());
  // A fresh reporter per call, so nothing carries over from an earlier report.
  TGenericReporter reporter(LocaleId);
  reporter.BuildDataSets(SiteDetails, PatientDetails, FormDef);
  reporter.FeedDataSets(SiteDetails, PatientDetails, FItem);
  reporter.LoadTemplate(templateFile);
  reporter.PrintToStream(OutPdfStream);
}

bool TGenericReporter::ResolveTemplate(const std::filesystem::path& TemplatesFolder,
                                       const TCPContentForm* Content,
                                       const TFormDefinition* FormDef,
                                       std::filesystem::path& Template) {
  // Candidates in priority order: the signing parameters' template, the definition's template
  // attribute, then the content id with ".rtm", e.g. id "consent" gives "consent.rtm"; the first
  // existing file wins.
  std::vector<std::string> candidates;
  if (Content && Content->signParams && !Content->signParams->template_.empty())
    candidates.push_back(Content->signParams->template_);
  if (FormDef) {
    const pugi::xml_attribute attribute =
        FormDef->Document().document_element().attribute(formdef::AttrTemplate);
    if (attribute)
      candidates.emplace_back(attribute.value());
  }
  if (Content && !Content->id.empty())
    candidates.push_back(Content->id + ".rtm");
  for (const std::string& candidate : candidates) {
    if (auto file = ExistingCandidate(TemplatesFolder, candidate)) {
      Template = std::move(*file);
      return true;
    }
  }
  // Cleared so that a false result never leaves an earlier path in the caller's variable.
  Template.clear();
  return false;
}

TGenericReporter::TDetailsClassQuestion TGenericReporter::DetailsClassQuestion() {
  return TDetailsClassQuestion{DesignTitle, DesignPrompt + JoinedClassNames(), DesignDefaultAnswer,
                               SortedClassNames()};
}

std::unique_ptr<TGenericReporter>
TGenericReporter::DesignTemplate(const TFormDefinition* FormDef, std::string_view DetailsClassName,
                                 std::int32_t LocaleId) {
  // The reporter comes back with datasets built and filled but no template loaded.
  auto reporter = std::make_unique<TGenericReporter>(LocaleId);
  const std::unique_ptr<TPatientDetails> details =
      TPatientDetailsClasses::CreateNew(DetailsClassName);
  // An unregistered name throws before any dataset is built.
  if (!details)
    throw EUnknownPatientDetailsClass(DetailsClassName);
  details->FillWithFakeData();

  TDentalServiceProviderDetails site;
  site.PracticeName = "Riverside Dental Practice";
  site.Provider = "Dr Amelia Hartley";
  site.PracticeAddress = {"12 Mill Lane", "Riverside", "Northam", ""};
  site.NHSLocation = "A12345";
  // Flooring the day count drops the time of day, leaving midnight of today.
  site.Date = json::TDateTime(std::floor(json::TDateTime::Now().Days()));

  reporter->BuildDataSets(&site, details.get(), FormDef);
  reporter->FeedDataSets(&site, details.get(), nullptr);
  return reporter;
}

void TGenericReporter::AddStringField(const TFormField& FieldNode, std::string_view FieldName) {
  // The column's width comes from the field's Max; FeedValue relies on it to cut longer answers.
  cds.AddFieldDef(std::string(FieldName), dataset::TFieldType::String, FieldNode.Max());
}

void TGenericReporter::AddBooleanField(const TFormField&, std::string_view FieldName) {
  cds.AddFieldDef(std::string(FieldName), dataset::TFieldType::Boolean);
}

void TGenericReporter::AddDateTimeField(const TFormField&, std::string_view FieldName) {
  cds.AddFieldDef(std::string(FieldName), dataset::TFieldType::DateTime);
}

void TGenericReporter::AddIntegerField(const TFormField&, std::string_view FieldName) {
  cds.AddFieldDef(std::string(FieldName), dataset::TFieldType::Integer);
}

void TGenericReporter::AddFloatField(const TFormField&, std::string_view FieldName) {
  // Double form fields are stored in a Single column, so values keep single precision.
  cds.AddFieldDef(std::string(FieldName), dataset::TFieldType::Single);
}

void TGenericReporter::BuildDataSets(const TDentalServiceProviderDetails* SiteDetails,
                                     const TPatientDetails* PatientDetails,
                                     const TFormDefinition* FormDef) {
  ResetDataSet(cdsPatient);
  if (PatientDetails)
    PatientDetails->BuildDataSet(cdsPatient);
  // CreateDataSet follows the definitions; each of the three datasets goes through reset, define,
  // create in that order.
  cdsPatient.CreateDataSet();

  ResetDataSet(cdsSiteDetails);
  if (SiteDetails)
    SiteDetails->BuildDataSet(cdsSiteDetails);
  cdsSiteDetails.CreateDataSet();

  ResetDataSet(cds);
  if (FormDef) {
    for (const TFormField& field : FormDef->Fields()) {
      const std::string_view name = field.Name();
      switch (field.FieldType()) {
      case TFormFieldType::Boolean:
        AddBooleanField(field, name);
        break;
      case TFormFieldType::Text:
        AddStringField(field, name);
        break;
      case TFormFieldType::DateTime:
        AddDateTimeField(field, name);
        break;
      case TFormFieldType::Double:
        AddFloatField(field, name);
        break;
      case TFormFieldType::Short:
        AddIntegerField(field, name);
        break;
      case TFormFieldType::Unknown:
        // Thrown midway, this leaves cds reset with some columns defined but not created.
        throw EPlainError("Unknown field type " + std::string(field.Type()) + " for field " +
                          std::string(name));
      }
    }
  }
  cds.CreateDataSet();
}

void TGenericReporter::FeedDataSets(const TDentalServiceProviderDetails* SiteDetails,
                                    const TPatientDetails* PatientDetails,
                                    const TFormDataExchange* FItem) {
  // Each dataset gets exactly one record: Append, fill, Post.
  cdsSiteDetails.Append();
  if (SiteDetails)
    SiteDetails->FeedDataSet(cdsSiteDetails);
  cdsSiteDetails.Post();

  cdsPatient.Append();
  if (PatientDetails)
    PatientDetails->FeedDataSet(cdsPatient);
  cdsPatient.Post();

  cds.Append();
  if (FItem) {
    // Each posted name-value pair goes to the column of that name through FeedValue.
    for (const auto& [name, value] : FItem->Data.Pairs())
      FeedValue(cds.FieldByName(name), value);
  } else {
    // Without posted data every form column gets a sample value, by index over its definitions.
    for (std::size_t i = 0; i < cds.FieldDefs().size(); ++i)
      SetSampleValue(dataset::TField(cds, i));
  }
  cds.Post();
}

void TGenericReporter::LoadTemplate(const std::filesystem::path& FileName) {
  // Replaces any template loaded before.
  ppReport = reports::TReportTemplateFormat::ReadFile(FileName);
}

void TGenericReporter::PrintToStream(std::string& Stream) {
  // Display formats are settled first because RenderPdf reads them from the template; the PDF is
  // appended to Stream, not written over it.
  ppReportBeforePrint();
  Stream += reports::TReportEngine::RenderPdf(ppReport, Pipelines(), LocalFormatSettings);
}

void TGenericReporter::ppReportBeforePrint() {
  const reports::TReportPipelines pipelines = Pipelines();
  // Elements are changed in place, so a second print keeps the formats the first one set.
  for (reports::TReportBand* band : {&ppReport.Header, &ppReport.Detail, &ppReport.Footer}) {
    for (reports::TReportElement& element : band->Elements) {
      auto* text = std::get_if<reports::TDbText>(&element.Body);
      // Only data-bound texts with no display format of their own are touched; a format set in the
      // template always wins.
      if (!text || text->Binding.Field.empty() || !text->DisplayFormat.empty())
        continue;
      dataset::TDataSet* dataSet = pipelines.Find(text->Binding.Pipeline);
      const auto field = dataSet ? dataSet->FindField(text->Binding.Field) : std::nullopt;
      if (field && (field->DataType() == dataset::TFieldType::Date ||
                    field->DataType() == dataset::TFieldType::DateTime))
        text->DisplayFormat = TLocaleReportBuilderUtils::FetchDisplayFormatToDateTeimField(
            *text, pipelines, LocalFormatSettings.ShortDatePattern);
    }
  }
}

// The three datasets under their fixed pipeline names, as the template's bindings refer to them;
// built anew on each call.
reports::TReportPipelines TGenericReporter::Pipelines() {
  reports::TReportPipelines pipelines;
  pipelines.Add(reportpipelines::FormData, cds);
  pipelines.Add(reportpipelines::PatientData, cdsPatient);
  pipelines.Add(reportpipelines::SiteDetailsData, cdsSiteDetails);
  return pipelines;
}

std::string TLocaleReportBuilderUtils::FetchDisplayFormatToDateTeimField(
    const reports::TDbText& ppDBText, const reports::TReportPipelines& pipelines,
    std::string_view aFallBackDisplayFormat) {
  // Falls back to the given pattern when the pipeline is unknown, the field is not a date, or its
  // column has no display format.
  std::string result(aFallBackDisplayFormat);
  dataset::TDataSet* dataSet = pipelines.Find(ppDBText.Binding.Pipeline);
  if (!dataSet)
    return result;
  const dataset::TField field = dataSet->FieldByName(ppDBText.Binding.Field);
  if ((field.DataType() == dataset::TFieldType::Date ||
       field.DataType() == dataset::TFieldType::DateTime) &&
      !field.Def().DisplayFormat.empty())
    result = field.Def().DisplayFormat;
  return result;
}

} // namespace scrivana
