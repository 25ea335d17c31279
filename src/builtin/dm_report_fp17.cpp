/*
 * Builds the PDF of one FP17 form. CreatePDFReport makes a fresh module, Prepare picks the mode
 * from the form kind and loads the values, and Produce renders them. In coordinate mode the JSON
 * of the data goes to the PDF generator, with its two signing dates reformatted. In layout mode
 * TRow fills one row of cds, and the chosen layout prints it over the "FormData" pipeline. Prepare
 * must run before Produce, which reads the FuseReportBuilder, FPDFGen and FSelectedReport that
 * Prepare sets.
 */
#include "builtin/dm_report_fp17.h"

#include "builtin/built_in_form_fp17.h"
#include "builtin/cp_fp17_form_data.h"
#include "builtin/fp17_layouts.h"
#include "model/model_errors.h"
#include "platform/fs/safe_path.h"
#include "platform/json/object_json.h"
#include "reports/generic_reporter.h"
#include "reports/report_engine.h"

#include <optional>
#include <string_view>

namespace scrivana {

namespace {

using dataset::TFieldType;

// The pipeline both layouts read the dataset through.
constexpr char Pipeline[] = "FormData";

// Size is the text width and is 0 for the date and currency types.
struct TColumn {
  const char* Name;
  TFieldType Type;
  int Size; // characters of a text column
};

// The constructor defines every column for both layout kinds, so the FP17-only and FP17W-only
// columns exist in each row and stay empty for the other kind. Yes/no values are one-character
// texts, not booleans.
constexpr TColumn Columns[] = {
    {"ethnic_group", TFieldType::String, 2},
    {"under_18_years", TFieldType::String, 1},
    {"i_am_18_years", TFieldType::String, 1},
    {"college_university", TFieldType::String, 55},
    {"pregnant", TFieldType::String, 1},
    {"nhs_certificate_no", TFieldType::String, 55},
    {"had_baby", TFieldType::String, 1},
    {"date_baby_born", TFieldType::DateTime, 0},
    {"currently_prison", TFieldType::String, 1},
    {"income_support", TFieldType::String, 1},
    {"income_jobseeker", TFieldType::String, 1},
    {"income_allowance", TFieldType::String, 1},
    {"pension_credit", TFieldType::String, 1},
    {"pers_receiving_benef", TFieldType::String, 55},
    {"birth_pers_receiving", TFieldType::DateTime, 0},
    {"num_pers_receiving", TFieldType::String, 55},
    {"hc2_certificate", TFieldType::String, 1},
    {"hc2_certificate_num", TFieldType::String, 55},
    {"nhs_certificate", TFieldType::String, 1},
    {"nhs_certificate_num", TFieldType::String, 55},
    {"hc3_certificate", TFieldType::String, 1},
    {"have_to_pay", TFieldType::Currency, 0},
    {"hc3_certificate_num", TFieldType::String, 55},
    {"date_today", TFieldType::String, 30},
    {"date_today2", TFieldType::String, 30},
    {"signing_name", TFieldType::String, 55},
    {"signing_relationship", TFieldType::String, 55},
    {"signing_name2", TFieldType::String, 55},
    {"signing_relationship2", TFieldType::String, 55},
    {"Nombre", TFieldType::String, 20},
    {"Apellidos", TFieldType::String, 40},
    {"Direccion", TFieldType::String, 255},
    {"FecNacim", TFieldType::DateTime, 0},
    {"FecAlta", TFieldType::DateTime, 0},
    {"edt_claim_reference_number", TFieldType::String, 20},
    {"completion_date", TFieldType::DateTime, 0},
    {"exemption_under25_over60", TFieldType::String, 1},
};

// Writes typed values into the dataset's current record by column name. It keeps a reference, so
// the dataset must outlive it, and Prepare appends the record before any TRow writes.
class TRow {
public:
  explicit TRow(dataset::TDataSet& dataSet) : FDataSet(dataSet) {}

  void Text(std::string_view column, std::string_view value) {
    FDataSet.FieldByName(column).SetAsString(value);
  }
  // "S" or "N" fits the one-character yes/no columns.
  void YesNo(std::string_view column, bool value) { Text(column, value ? "S" : "N"); }
  // A date of 0 or before stays empty and prints as nothing.
  void Date(std::string_view column, json::TDateTime value) {
    if (value.Days() > 0)
      FDataSet.FieldByName(column).SetAsDateTime(value);
  }
  void Amount(std::string_view column, json::TCurrency value) {
    // The currency column takes its value as a double.
    FDataSet.FieldByName(column).SetAsFloat(value.ToDouble());
  }

private:
  dataset::TDataSet& FDataSet;
};

// The tablet writes the signing dates as "yyyy-mm-dd hh:mm:ss"; they print like every other date
// of the form, in the locale's short date. A text that holds no date (a time alone, free text a
// client wrote) prints as written.
std::string SigningDateText(const std::string& text, const locale::TFormatSettings& settings) {
  const std::optional<json::TDateTime> date = json::TDateTime::TryParseIso(text);
  // A value on day 0 or before counts as no date, and a value out of range is also kept as written
  // rather than formatted.
  if (!date || date->Days() < 1 || !date->InRange())
    return text;
  // Passing only Days() drops the time of day, so "2016-04-01 10:30:00" with a dd/mm/yyyy short
  // pattern prints 01/04/2016.
  return locale::FormatDateTime(date->Days(), settings.ShortDatePattern, settings);
}

// Checks the data class against what the form kind needs, so a mismatch throws
// dataset::EInvalidCast instead of reading another class's fields; a subclass of T also passes.
template <class T> const T& DataAs(const TCPBuiltInFormData& formData) {
  const auto* data = dynamic_cast<const T*>(&formData);
  if (!data)
    throw dataset::EInvalidCast();
  return *data;
}

// A name for which TryResolve yields nothing stops the rendering with EPlainError naming the file.
std::filesystem::path TemplateFile(const std::filesystem::path& folder, const std::string& name) {
  auto file = fs::TSafePath::TryResolve(folder, name);
  if (!file)
    throw EPlainError("The templates folder cannot hold a file named \"" + name + "\"");
  return *file;
}

} // namespace

TdmReportFP17::TdmReportFP17(std::int32_t localeId)
    : ppReport_FP17(FP17Layout()), ppReport_FP17W(FP17WLayout()),
      LocalFormatSettings(locale::TFormatSettings::OfLocaleId(localeId)) {
  // Only definitions are added here; Prepare creates the dataset in layout mode, so coordinate
  // mode never opens it.
  for (const TColumn& column : Columns)
    cds.AddFieldDef(column.Name, column.Type, column.Size);
}

void TdmReportFP17::CreatePDFReport(const TBuiltInForm& builtInForm,
                                    const TCPBuiltInFormData& formData,
                                    const std::filesystem::path& TemplatesFolder,
                                    std::ostream& OutPdfStream, std::int32_t localeId) {
  // A new module per call keeps the layout, generator and row of one form from carrying over to
  // the next.
  TdmReportFP17 module(localeId);
  module.FTemplatesFolder = TemplatesFolder;
  module.Prepare(builtInForm, formData);
  // The whole PDF is rendered in memory first, so an exception while rendering writes nothing to
  // OutPdfStream.
  const std::string pdf = module.Produce();
  // A failed write or flush becomes EPdfSaveError naming the form.
  if (!OutPdfStream.write(pdf.data(), static_cast<std::streamsize>(pdf.size())) ||
      !OutPdfStream.flush())
    throw EPdfSaveError("the PDF of the form " + builtInForm.Id() + " could not be written");
}

void TdmReportFP17::Prepare(const TBuiltInForm& builtInForm, const TCPBuiltInFormData& formData) {
  // Both mode outputs are reset, so a second Prepare cannot render with the previous kind's layout
  // or generator.
  FSelectedReport = nullptr;
  FPDFGen.reset();
  // The kinds of the printed PDF forms derive from the FP17 kind, so they are tested first.
  if (dynamic_cast<const TBuiltInForm_FP17PR_EN_R6_0416*>(&builtInForm)) {
    FuseReportBuilder = false;
    FPDFGen = std::make_unique<TPDFGenerator>();
    // The base PDF and its coordinates are both named after the Id; e.g. "FP17PR_EN_R6_0416" loads
    // FP17PR_EN_R6_0416.pdf and FP17PR_EN_R6_0416.json.
    const std::string id = builtInForm.Id();
    // FTemplatesFolder must be set before Prepare; CreatePDFReport does this.
    FPDFGen->SetBasePDF(TemplateFile(FTemplatesFolder, id + ".pdf"));
    FPDFGen->LoadCoordinatesFromFile(TemplateFile(FTemplatesFolder, id + ".json"), true);
    // The signing dates print in the locale's short date here too; every other value as written.
    json::TJson values = json::ParseText(json::WriteObjectText(formData));
    // Only these two members are rewritten, and only when they hold text; a missing or non-string
    // member passes through unchanged.
    for (const char* name : {"filling_date", "filling_date2"}) {
      const auto found = values.find(name);
      if (found != values.end() && found->is_string())
        *found = SigningDateText(found->get<std::string>(), LocalFormatSettings);
    }
    // The generator receives the whole data object as JSON text, with every published property as
    // the object writes it.
    FPDFGen->LoadValues(values.dump(), true);
    return;
  }

  // Layout mode: the dataset is created fresh and gets a single appended record that TRow fills.
  FuseReportBuilder = true;
  cds.CreateDataSet();
  cds.Append();
  // The common columns are written first, and FillCommonColumns checks that the data is FP17 data.
  FillCommonColumns(formData);
  TRow row(cds);
  // Kinds other than FP17 and FP17W leave FSelectedReport null; the row is still posted, and
  // Produce then throws with NoReportSelectedMessage.
  if (dynamic_cast<const TBuiltInForm_FP17*>(&builtInForm)) {
    FSelectedReport = &ppReport_FP17;
    row.YesNo("income_allowance", DataAs<TCPEFixedFormData_FP17>(formData).Fincome_allowance);
  } else if (dynamic_cast<const TBuiltInForm_FP17W*>(&builtInForm)) {
    FSelectedReport = &ppReport_FP17W;
    const auto& data = DataAs<TCPEFixedFormData_FP17W>(formData);
    row.Text("edt_claim_reference_number", data.Fedt_claim_reference_number);
    row.Date("completion_date", data.Fcompletion_date);
    row.YesNo("exemption_under25_over60", data.Fexemption_under25_over60);
  }
  // Post commits the row and First puts the cursor on it, where the report engine starts reading.
  cds.Post();
  cds.First();
}

void TdmReportFP17::FillCommonColumns(const TCPBuiltInFormData& formData) {
  const auto& data = DataAs<TCPBuiltInFormData_FP17Base>(formData);
  TRow row(cds);
  // A code too long for the column would, cut, mark the box of another group: it marks none.
  const std::string ethnicGroup = std::to_string(data.Fethnic_group);
  // E.g. 12 is written as "12" and the default 0 as "0", while 123 needs three characters and
  // leaves the column empty.
  if (ethnicGroup.size() <= 2)
    row.Text("ethnic_group", ethnicGroup);
  row.YesNo("under_18_years", data.Funder_18_years);
  row.YesNo("i_am_18_years", data.Fi_am_18_years);
  row.Text("college_university", data.Fcollege_university);
  row.YesNo("pregnant", data.Fpregnant);
  row.Text("nhs_certificate_no", data.Fnhs_certificate_no);
  row.YesNo("had_baby", data.Fhad_baby);
  row.Date("date_baby_born", data.Fdate_baby_born);
  row.YesNo("currently_prison", data.Fcurrently_prison);
  row.YesNo("income_support", data.Fincome_support);
  row.YesNo("income_jobseeker", data.Fincome_jobseeker);
  row.YesNo("pension_credit", data.Fpension_credit);
  row.Text("pers_receiving_benef", data.Fpers_receiving_benef);
  row.Date("birth_pers_receiving", data.Fbirth_pers_receiving);
  row.Text("num_pers_receiving", data.Fnum_pers_receiving);
  row.YesNo("hc2_certificate", data.Fhc2_certificate);
  row.Text("hc2_certificate_num", data.Fhc2_certificate_num);
  row.YesNo("nhs_certificate", data.Fnhs_certificate);
  row.Text("nhs_certificate_num", data.Fnhs_certificate_num);
  row.YesNo("hc3_certificate", data.Fhc3_certificate);
  row.Amount("have_to_pay", data.Fhave_to_pay);
  row.Text("hc3_certificate_num", data.Fhc3_certificate_num);
  // The signing dates are stored as texts, so SigningDateText makes them print like the date
  // columns.
  row.Text("date_today", SigningDateText(data.Fdate_today, LocalFormatSettings));
  row.Text("date_today2", SigningDateText(data.Fdate_today2, LocalFormatSettings));
  row.Text("signing_name", data.Fsigning_name);
  row.Text("signing_relationship", data.Fsigning_relationship);
  row.Text("signing_name2", data.Fsigning_name2);
  row.Text("signing_relationship2", data.Fsigning_relationship2);
  row.Text("Nombre", data.FNombre);
  row.Text("Apellidos", data.FApellidos);
  row.Text("Direccion", data.FDireccion);
  row.Date("FecNacim", data.FFecNacim);
  row.Date("FecAlta", data.FFecAlta);
}

// FuseReportBuilder picks the renderer that Prepare set up; in coordinate mode the generator
// returns the PDF bytes directly.
std::string TdmReportFP17::Produce() {
  if (!FuseReportBuilder)
    return FPDFGen->GenToString();
  if (!FSelectedReport)
    throw EPlainError(NoReportSelectedMessage);
  // Display formats are fixed on the layouts before rendering, so bound date fields print in the
  // locale's short date.
  ppReport_FP17BeforePrint();
  // The pipeline name must match the one the layouts bind to, or their texts find no data.
  reports::TReportPipelines pipelines;
  pipelines.Add(Pipeline, cds);
  return reports::TReportEngine::RenderPdf(*FSelectedReport, pipelines, LocalFormatSettings);
}

void TdmReportFP17::ppReport_FP17BeforePrint() {
  // A local pipeline list mirrors Produce's, so the lookups resolve bindings the same way the
  // render will.
  reports::TReportPipelines pipelines;
  pipelines.Add(Pipeline, cds);
  // Both layouts are adjusted, not only the selected one; the changes touch this module's own
  // copies.
  for (reports::TReportTemplate* layout : {&ppReport_FP17, &ppReport_FP17W}) {
    for (reports::TReportBand* band : {&layout->Header, &layout->Detail, &layout->Footer}) {
      for (reports::TReportElement& element : band->Elements) {
        auto* text = std::get_if<reports::TDbText>(&element.Body);
        // Elements that are not data-bound texts, or that already carry a display format, keep
        // what the layout set.
        if (!text || text->Binding.Field.empty() || !text->DisplayFormat.empty())
          continue;
        dataset::TDataSet* dataSet = pipelines.Find(text->Binding.Pipeline);
        // An unknown pipeline or field yields no field, and the element keeps its empty format.
        const auto field = dataSet ? dataSet->FindField(text->Binding.Field) : std::nullopt;
        // Only date and date-time columns get a format; the helper chooses it, with the locale's
        // short date pattern passed in.
        if (field &&
            (field->DataType() == TFieldType::Date || field->DataType() == TFieldType::DateTime))
          text->DisplayFormat = TLocaleReportBuilderUtils::FetchDisplayFormatToDateTeimField(
              *text, pipelines, LocalFormatSettings.ShortDatePattern);
      }
    }
  }
}

} // namespace scrivana
