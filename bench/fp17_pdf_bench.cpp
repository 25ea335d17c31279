// Libraries: builtin blankforms
// FP17 PDFs made in-process the way the form manager makes them (CreatePDF of the form kind on
// data read from raw pairs), timed run by run in one interleaved loop so that all three figures
// see the same machine:
//   1. a coordinate kind (FP17PR_W_R2_0416: our base PDF and coordinates file, as `make run`
//      installs them) against `qpdf --overlay` run as a program on the same base PDF with an
//      overlay page holding the same text (goal: p50 at most 0.5 times qpdf's);
//   2. a report kind (FP17: the compiled-in layout printed by the report engine) against the
//      coordinate kind (goal: p50 at most 2 times the coordinate kind's).
//   fp17_pdf_bench [--runs 60]
#include "blankforms/blank_form.h"
#include "builtin/built_in_form_fp17.h"
#include "builtin/built_in_forms_manager.h"
#include "builtin/cp_fp17_form_data.h"
#include "builtin/pdf_generator.h"
#include "common/bench_service.h"
#include "platform/json/object_json.h"
#include "platform/pdf/canvas.h"
#include "reports/report_template_format.h"
#include "support/service_process.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace {

using namespace scrivana;
using TClock = std::chrono::steady_clock;

constexpr char CoordinateKind[] = "FP17PR_W_R2_0416";
constexpr char ReportKind[] = "FP17";

// The values a tablet posts for a filled form, as the form manager keeps them.
TRawValuePairs Pairs() {
  TRawValuePairs pairs;
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"ethnic_group", "7"},
           {"under_18", "true"},
           {"college_university", "Westfield College"},
           {"hc3_certificate", "true"},
           {"hc3_patient_fee", "12.5"},
           {"hc3_certificate_num", "HC3 123 456"},
           {"filling_date", "01/04/2016"},
           {"alt_signer_name", "Ngozi Okonkwo"},
           {"alt_signer_relship", "Mother"},
           {"patient_forename", "Adaeze"},
           {"patient_surname", "Okonkwo"},
           {"provider_details", "Dr A. Mensah\r\nRiverside Dental\r\n12 Mill Lane\r\n\r\n123456"},
           {"patient_dob", "2009-01-21"},
           {"acceptance_date", "2016-04-01"},
           {"edt_claim_reference_number", "EDT-77"},
           {"completion_date", "2016-05-03"},
           {"exemption_under25_over60", "true"}})
    pairs.AddValuePair(name, value);
  return pairs;
}

// What GetPDF does after reading the stored pairs.
std::string CreatePdf(const std::string& id, const TRawValuePairs& pairs,
                      const std::filesystem::path& templates) {
  std::unique_ptr<TBuiltInForm> form;
  if (!TBuiltInFormsManager::TryGetForm(id, form))
    throw std::runtime_error(id + " is not registered");
  std::unique_ptr<TCPBuiltInFormData> data = form->CreateData();
  data->RevertFromRawPairs(pairs);
  std::ostringstream out;
  form->CreatePDF(*data, templates, out);
  return out.str();
}

double MillisecondsSince(TClock::time_point started) {
  return std::chrono::duration<double, std::milli>(TClock::now() - started).count();
}

int Main(const bench::TArguments& arguments) {
  const long long runs = arguments.Number("runs", 60);
  TBuiltInFormsManager manager;
  RegisterFP17BuiltInForms(2057);

  // The templates folder as `make run` fills it.
  test::TTempFolder templates;
  const TBlankForm blank = MakeBlankForm(reports::TReportTemplateFormat::ReadFile(
      std::filesystem::path(SCRIVANA_SOURCE_DIR) / "src/blankforms/layouts" /
      (std::string(CoordinateKind) + ".rtm")));
  templates.Write(std::string(CoordinateKind) + ".pdf", blank.Pdf);
  templates.Write(std::string(CoordinateKind) + ".json", blank.Coordinates);

  // The overlay for qpdf: the same fields and values drawn by the filler onto a blank page of the
  // base page's size, so qpdf stamps the same text.
  const TRawValuePairs pairs = Pairs();
  {
    pdf::TPdfCanvas empty(297, 210);
    templates.Write("empty.pdf", empty.FinishPdf());
    std::unique_ptr<TBuiltInForm> form;
    TBuiltInFormsManager::TryGetForm(CoordinateKind, form);
    std::unique_ptr<TCPBuiltInFormData> data = form->CreateData();
    data->RevertFromRawPairs(pairs);
    TPDFGenerator generator;
    generator.LoadFields(blank.Coordinates, true);
    generator.LoadValues(json::WriteObjectText(*data), true);
    generator.SetBasePDF(templates / "empty.pdf");
    templates.Write("overlay.pdf", generator.GenToString());
  }
  const std::vector<std::string> qpdfArguments = {
      (templates / (std::string(CoordinateKind) + ".pdf")).string(), "--overlay",
      (templates / "overlay.pdf").string(), "--", (templates / "out.pdf").string()};

  bench::TLatencies coordinate, report, qpdf;
  std::size_t coordinateBytes = 0, reportBytes = 0;
  for (long long i = -3; i < runs; ++i) { // three warm-up rounds
    auto started = TClock::now();
    coordinateBytes = CreatePdf(CoordinateKind, pairs, templates.Path()).size();
    const double coordinateMs = MillisecondsSince(started);

    started = TClock::now();
    reportBytes = CreatePdf(ReportKind, pairs, templates.Path()).size();
    const double reportMs = MillisecondsSince(started);

    started = TClock::now();
    const test::TRunResult run = test::RunProgram("/usr/bin/qpdf", qpdfArguments);
    const double qpdfMs = MillisecondsSince(started);
    if (run.Exit.Code != 0)
      throw std::runtime_error("qpdf --overlay failed: " + run.Stderr);
    if (i >= 0) {
      coordinate.Add(coordinateMs);
      report.Add(reportMs);
      qpdf.Add(qpdfMs);
    }
  }
  const double coordinateP50 = coordinate.Percentile(50);
  const double reportP50 = report.Percentile(50);
  const double qpdfP50 = qpdf.Percentile(50);
  const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
  std::printf("FP17 PDFs, %lld runs each, interleaved; p50 (p90) in ms\n", runs);
  std::printf("  coordinate kind %-17s %8.2f (%6.2f)  %zu bytes\n", CoordinateKind, coordinateP50,
              coordinate.Percentile(90), coordinateBytes);
  std::printf("  qpdf --overlay (program)          %8.2f (%6.2f)\n", qpdfP50, qpdf.Percentile(90));
  std::printf("  report kind %-21s %8.2f (%6.2f)  %zu bytes\n", ReportKind, reportP50,
              report.Percentile(90), reportBytes);
  const double overlayRatio = coordinateP50 / qpdfP50;
  const double reportRatio = reportP50 / coordinateP50;
  std::printf("FP17 coordinate/qpdf p50 %.2f (goal at most 0.5): %s\n", overlayRatio,
              verdict(overlayRatio <= 0.5));
  std::printf("FP17 report/coordinate p50 %.2f (goal at most 2): %s\n", reportRatio,
              verdict(reportRatio <= 2));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  return bench::RunMain("fp17_pdf_bench", argc, argv, Main);
}
