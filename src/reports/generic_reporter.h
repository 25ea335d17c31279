#pragma once

#include "forms/form_definition.h"
#include "model/cp_content.h"
#include "model/dental_service_provider_details.h"
#include "model/form_data_exchange.h"
#include "model/patient_details.h"
#include "platform/dataset/data_set.h"
#include "platform/errors/service_error.h"
#include "platform/locale/format_settings.h"
#include "reports/report_engine.h"
#include "reports/report_template.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Renders a template form to PDF: the form's values, the patient's details and the clinic's
// details become three one-record datasets, read by the form's report template.
namespace scrivana {

// The design entry was given a patient details class name that is not registered. The caller
// asks again with one of the registered names, which the message lists.
class EUnknownPatientDetailsClass : public EServiceError {
public:
  explicit EUnknownPatientDetailsClass(std::string_view className);
};

// The pipeline names templates bind to.
namespace reportpipelines {
inline constexpr char FormData[] = "FormData";
inline constexpr char PatientData[] = "PatientData";
inline constexpr char SiteDetailsData[] = "SiteDetailsData";
} // namespace reportpipelines

// One rendering or one design session: a report template and its three datasets. Each
// rendering makes its own; nothing is shared between them.
class TGenericReporter {
public:
  // LocalFormatSettings become those of the Windows locale localeId (0, or one that ICU does
  // not know, gives the process's default locale).
  explicit TGenericReporter(std::int32_t localeId = 0);
  virtual ~TGenericReporter() = default;
  TGenericReporter(const TGenericReporter&) = delete;
  TGenericReporter& operator=(const TGenericReporter&) = delete;

  // Renders one filled form and appends the PDF to OutPdfStream. Appends nothing when no
  // template is found. A template found for a form whose definition is missing throws
  // FormDefinitionNotFound naming the form; every other failure throws too, with nothing
  // appended.
  static void CreatePDFReport(const TFormDataExchange* FItem, const TCPContentForm* Content,
                              const TFormDefinition* FormDef,
                              const TDentalServiceProviderDetails* SiteDetails,
                              const TPatientDetails* PatientDetails,
                              const std::filesystem::path& TemplatesFolder,
                              std::string& OutPdfStream, std::int32_t LocaleId = 0);

  // The first candidate that names an existing file: Content's signParams.template, the
  // definition's template attribute (present but empty counts), Content's id followed by
  // ".rtm". A rooted candidate is used as it stands; any other is looked up inside
  // TemplatesFolder only, and one that would leave it counts as not found. False, with
  // Template empty, when none exists.
  static bool ResolveTemplate(const std::filesystem::path& TemplatesFolder,
                              const TCPContentForm* Content, const TFormDefinition* FormDef,
                              std::filesystem::path& Template);

  // The question a designer program asks before designing: which patient details class the
  // sample data comes from.
  struct TDetailsClassQuestion {
    std::string Title;
    std::string Prompt; // lists the registered class names
    std::string DefaultAnswer;
    std::vector<std::string> ClassNames; // the registered ones, sorted
  };
  static TDetailsClassQuestion DetailsClassQuestion();

  // The design entry: a reporter whose three datasets hold sample values (a details object of
  // the named class filled with its sample data, a clinic with fixed sample values, sample form
  // values) and whose template is blank, ready for a designer to edit ppReport and preview it
  // through Pipelines(). Throws EUnknownPatientDetailsClass for a class name that is not
  // registered, and the errors of BuildDataSets.
  static std::unique_ptr<TGenericReporter> DesignTemplate(const TFormDefinition* FormDef,
                                                          std::string_view DetailsClassName,
                                                          std::int32_t LocaleId = 0);

  // One column of the form dataset per field; AddStringField takes the field's max as its
  // width.
  virtual void AddStringField(const TFormField& FieldNode, std::string_view FieldName);
  virtual void AddBooleanField(const TFormField& FieldNode, std::string_view FieldName);
  virtual void AddDateTimeField(const TFormField& FieldNode, std::string_view FieldName);
  virtual void AddIntegerField(const TFormField& FieldNode, std::string_view FieldName);
  virtual void AddFloatField(const TFormField& FieldNode, std::string_view FieldName);

  // Declares the columns of the three datasets and opens them empty. A field type outside the
  // definition's types throws EPlainError "Unknown field type <type> for field <name>"; a
  // field without a name, or two whose names differ only in letter case, throw the dataset's
  // EDatabaseError.
  virtual void BuildDataSets(const TDentalServiceProviderDetails* SiteDetails,
                             const TPatientDetails* PatientDetails, const TFormDefinition* FormDef);
  // Fills one record in each dataset. Form values go to the column of their name (letter case
  // ignored; a name without a column throws EDatabaseError): a text is trimmed, its CR LF
  // become " | " and it is cut to the column's width; a date-time reads as year-month-day
  // (time zero), else through the column's own conversion; other columns convert the text
  // themselves (empty leaves them empty; a text they cannot read throws json::EConvertError).
  // Without FItem every form column gets a sample value.
  virtual void FeedDataSets(const TDentalServiceProviderDetails* SiteDetails,
                            const TPatientDetails* PatientDetails, const TFormDataExchange* FItem);
  // Replaces ppReport with the template file; throws reports::EReportTemplateError.
  virtual void LoadTemplate(const std::filesystem::path& FileName);
  // Runs ppReportBeforePrint and appends the rendered PDF to Stream, all in memory.
  virtual void PrintToStream(std::string& Stream);

  // A data-bound text on a date or date-time column without a display format gets the
  // column's own display format, or else the locale's short date pattern.
  void ppReportBeforePrint();

  // The three datasets by their pipeline names.
  reports::TReportPipelines Pipelines();

  // The data module's parts, by their component names: the template and the datasets of the
  // form, the patient and the clinic.
  reports::TReportTemplate ppReport;
  dataset::TDataSet cds;
  dataset::TDataSet cdsPatient;
  dataset::TDataSet cdsSiteDetails;
  locale::TFormatSettings LocalFormatSettings;
};

// Display formats for date texts in reports.
class TLocaleReportBuilderUtils {
public:
  TLocaleReportBuilderUtils() = delete;

  // aFallBackDisplayFormat, unless ppDBText's pipeline is among pipelines and its column is a
  // date or date-time column with a display format of its own: then that format. A column the
  // pipeline lacks throws the dataset's EDatabaseError.
  static std::string FetchDisplayFormatToDateTeimField(const reports::TDbText& ppDBText,
                                                       const reports::TReportPipelines& pipelines,
                                                       std::string_view aFallBackDisplayFormat);
};

} // namespace scrivana
