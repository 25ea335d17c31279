// Libraries: audit reports
// The evidence report of a session with 1,000 audit events against the MedicalHistory form PDF
// of the demo (its definition and template, values for every field), both rendered in-process
// the way the service renders them. Prints the p50 of each (wall and thread CPU time) and the
// ratio (goal: at most 2). --save FILE also writes one rendered report there, to check
// what the renders print (pdftotext, pdffonts, pdftoppm); --trail FILE reads the trail from FILE
// when it exists and else writes the one it makes there, so two builds render the same events.
//   audit_report_bench --demo DIR [--events 1000] [--runs 15] [--save FILE] [--trail FILE]
#include "audit/audit_report.h"
#include "audit/audit_trail.h"
#include "common/bench_service.h"
#include "forms/form_definition.h"
#include "model/content_entry.h"
#include "model/dental_service_provider_details.h"
#include "model/form_data_exchange.h"
#include "model/patient_details.h"
#include "platform/store/object_store.h"
#include "reports/generic_reporter.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

namespace {

using namespace scrivana;
using TClock = std::chrono::steady_clock;

double ThreadCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The p50 of the wall time and of the thread's CPU time (which other work on a shared machine
// hardly changes) of a render, in ms.
struct TRenderTimes {
  double Wall = 0;
  double Cpu = 0;
};

TRenderTimes P50Millis(long long runs, const std::function<std::size_t()>& render) {
  bench::TLatencies times;
  bench::TLatencies cpuTimes;
  for (long long i = 0; i < runs; ++i) {
    const auto start = TClock::now();
    const double cpuStart = ThreadCpuMicros();
    if (render() < 1000)
      throw std::runtime_error("a render made no PDF");
    cpuTimes.Add(ThreadCpuMicros() - cpuStart);
    times.Add(std::chrono::duration<double, std::micro>(TClock::now() - start).count());
  }
  return {times.Percentile(50) / 1000, cpuTimes.Percentile(50) / 1000};
}

// A trail as a walk-through leaves it, repeated: uploads, posts, reads, page views, signing.
nlohmann::ordered_json Trail(long long events) {
  test::TTempFolder folder;
  store::TObjectStore store(audit::AuditTables(), folder / "audit.json");
  audit::TAuditTrail trail(store, {});
  const audit::TActor client{"client", "front-desk", "10.0.0.5", "", "PracticeManager/4.2"};
  const audit::TActor tablet{"device", "{5D1E2F30-4A5B-4C6D-8E9F-0A1B2C3D4E5F}", "10.0.0.31", "",
                             "Mozilla/5.0 (Linux; Android 13)"};
  const std::string hash = audit::Sha256Hex("document");
  trail.Append(7,
               {audit::events::SessionCreated,
                {{"practice", "Riverside Dental Practice"}, {"patients", {"P-1", "P-2"}}}},
               client);
  for (long long i = 1; i < events; ++i) {
    const std::string content = "form" + std::to_string(i % 12);
    switch (i % 5) {
    case 0:
      trail.Append(7, {audit::events::ContentAdded, {{"file", content}, {"sha256", hash}}}, client);
      break;
    case 1:
      trail.Append(7,
                   {audit::events::FormDataPosted,
                    {{"patient", "P-1"},
                     {"content", content},
                     {"fields", {"a", "b", "c"}},
                     {"valuesSha256", hash}}},
                   tablet);
      break;
    case 2:
      trail.Append(7, {audit::events::PageViewed, {{"content", content}, {"page", 1}}}, tablet);
      break;
    case 3:
      trail.Append(7,
                   {audit::events::DocumentSigned,
                    {{"content", content}, {"sha256Before", hash}, {"sha256", hash}}},
                   tablet);
      break;
    default:
      trail.Append(7, {audit::events::DataRead, {{"what", "GetData"}}}, client);
    }
  }
  return trail.Read(7);
}

int Run(const bench::TArguments& arguments) {
  const std::filesystem::path demo = arguments.Required("demo");
  const long long events = arguments.Number("events", 1000);
  const long long runs = arguments.Number("runs", 15);

  const std::string trailFile = arguments.Text("trail");
  nlohmann::ordered_json trail;
  if (!trailFile.empty() && std::filesystem::exists(trailFile)) {
    std::ifstream in(trailFile);
    trail = nlohmann::ordered_json::parse(in);
  } else {
    trail = Trail(events);
    if (!trailFile.empty())
      std::ofstream(trailFile) << trail.dump();
  }
  const TFormDefinition definition =
      TFormDefinition::LoadFromFile(demo / "exchange" / "FormDefs" / "MedicalHistory.xml");
  TFormDataExchange item;
  for (const TFormField& field : definition.Fields()) {
    const std::string name(field.Name());
    switch (field.FieldType()) {
    case TFormFieldType::Boolean:
      item.Data.Append(name, "true");
      break;
    case TFormFieldType::DateTime:
      item.Data.Append(name, "2026-05-14");
      break;
    case TFormFieldType::Double:
    case TFormFieldType::Short:
      item.Data.Append(name, "12");
      break;
    default:
      item.Data.Append(name, "Value of " + name);
    }
  }
  TCPContentForm content;
  content.id = "MedicalHistory";
  TExactPatientDetailsUK patient;
  patient.FillWithFakeData();
  TDentalServiceProviderDetails site;
  site.PracticeName = "Riverside Dental Practice";
  const std::filesystem::path templates = demo / "exchange" / "FormTpls";

  const TRenderTimes form = P50Millis(runs, [&] {
    std::string pdf;
    TGenericReporter::CreatePDFReport(&item, &content, &definition, &site, &patient, templates, pdf,
                                      2057);
    return pdf.size();
  });
  const TRenderTimes report = P50Millis(runs, [&] {
    const std::string pdf = audit::RenderAuditReport(trail);
    return pdf.size();
  });
  const std::size_t pages =
      (audit::AuditReportLines(trail).size() + audit::AuditReportLinesPerPage - 1) /
      audit::AuditReportLinesPerPage;
  if (const std::string save = arguments.Text("save"); !save.empty()) {
    const std::string pdf = audit::RenderAuditReport(trail);
    std::ofstream out(save, std::ios::binary);
    if (!out.write(pdf.data(), static_cast<std::streamsize>(pdf.size())))
      throw std::runtime_error("cannot write " + save);
  }
  std::printf("Audit report of %lld events (%zu pages) against the MedicalHistory form PDF, p50 of "
              "%lld renders each\n",
              events, pages, runs);
  std::printf("                            wall       CPU\n");
  std::printf("  MedicalHistory form PDF   %8.2f  %8.2f ms\n", form.Wall, form.Cpu);
  std::printf("  audit report              %8.2f  %8.2f ms (%.2f ms CPU a page)\n", report.Wall,
              report.Cpu, report.Cpu / static_cast<double>(pages));
  std::printf("audit report/MedicalHistory PDF %.2f wall, %.2f CPU (goal at most 2): %s\n",
              report.Wall / form.Wall, report.Cpu / form.Cpu,
              report.Wall / form.Wall <= 2 ? "met" : "NOT met");
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  return bench::RunMain("audit_report_bench", argc, argv, Run);
}
