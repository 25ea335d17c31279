#pragma once

#include "builtin/built_in_form.h"
#include "builtin/cp_built_in_form_data.h"
#include "builtin/pdf_generator.h"
#include "platform/dataset/data_set.h"
#include "platform/locale/format_settings.h"
#include "reports/report_template.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

// Turns the data of one FP17 form into a PDF, in one of two modes chosen by the form kind:
// - report layout mode ("FP17", "FP17W"): the values fill a one-row dataset and the compiled-in
//   layout of the kind is printed by the report engine, in memory;
// - coordinate mode ("FP17PR_EN_R6_0416", "FP17PR_W_R2_0416"): the coordinate filler draws the
//   values onto the kind's base PDF, both files (Id + ".pdf", Id + ".json") taken from the
//   templates folder.
namespace scrivana {

// The report layout mode's production was reached for a form kind it has no layout for. Nothing
// was written.
inline constexpr char NoReportSelectedMessage[] =
    "Unexpected Builtin form as FSelectedReport has not been selected.";

// One rendering: made, used once and released by CreatePDFReport.
class TdmReportFP17 {
public:
  // LocalFormatSettings become those of the Windows locale localeId (0, or one ICU does not
  // know, gives the process's default locale). The dataset gets its columns; the layouts are
  // copies of the compiled-in ones.
  explicit TdmReportFP17(std::int32_t localeId);
  TdmReportFP17(const TdmReportFP17&) = delete;
  TdmReportFP17& operator=(const TdmReportFP17&) = delete;

  // Writes the PDF of formData for the kind of builtInForm to OutPdfStream; on failure nothing is
  // written. Throws dataset::EInvalidCast for data of another class than the kind's, EPlainError
  // (NoReportSelectedMessage) for a kind with no mode, and in coordinate mode EFOpenError for a
  // missing coordinates file, EPlainError "Error parsing JSON", EBasePdfError, json::EConvertError
  // (TPDFGenerator).
  static void CreatePDFReport(const TBuiltInForm& builtInForm, const TCPBuiltInFormData& formData,
                              const std::filesystem::path& TemplatesFolder,
                              std::ostream& OutPdfStream, std::int32_t localeId);

  // Chooses the mode and loads the values: the coordinate filler's files and values, or the
  // dataset's one row and the layout to print.
  void Prepare(const TBuiltInForm& builtInForm, const TCPBuiltInFormData& formData);
  // The PDF of the prepared values.
  std::string Produce();

  // A data-bound text on a date or date-time column without a display format gets the column's
  // own display format, or else the locale's short date pattern. Both layouts are visited.
  void ppReport_FP17BeforePrint();

  // The data module's parts, by their component names.
  dataset::TDataSet cds;
  reports::TReportTemplate ppReport_FP17;
  reports::TReportTemplate ppReport_FP17W;
  locale::TFormatSettings LocalFormatSettings;
  reports::TReportTemplate* FSelectedReport = nullptr;
  std::unique_ptr<TPDFGenerator> FPDFGen;
  std::filesystem::path FTemplatesFolder;
  bool FuseReportBuilder = false;

private:
  void FillCommonColumns(const TCPBuiltInFormData& formData);
};

} // namespace scrivana
