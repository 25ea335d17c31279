// Libraries: reports
// A template form rendered to PDF in-process, the way the form manager renders one: a one-page
// template with 30 bound fields (and as many labels, panels and a logo) read from its file,
// datasets built from the definition and the details, the PDF made in memory. Prints
//   1. the p50 of one rendering against the p50 of `pdftocairo -pdf` rewriting the PDF it made
//      (ratio goal: at most 0.5);
//   2. renders per second with 1 and with 8 threads at once (ratio goal: at least 1.6);
//   3. resident memory after 200 and after 2,000 renders on 8 long-lived threads (goal: at most
//      10% growth).
//   report_render_bench [--renders 200] [--tool-runs 40] [--seconds 5] [--threads 8]
//                       [--memory-first 200] [--memory-last 2000]
#include "common/bench_service.h"
#include "reports/generic_reporter.h"
#include "reports/report_template_format.h"
#include "support/service_process.h"
#include "support/temp_folder.h"

#include <atomic>
#include <cairo.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace scrivana;
using namespace scrivana::reports;
using TClock = std::chrono::steady_clock;

constexpr int BoundFields = 30;

// prefix followed by the number ("f12"); appending keeps g++ 12's -Wrestrict false alarm on
// "literal" + std::string quiet.
std::string Numbered(std::string_view prefix, int number, std::string_view suffix = {}) {
  std::string text(prefix);
  return text.append(std::to_string(number)).append(suffix);
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string Logo() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.04, 0.24, 0.4);
  cairo_arc(cr, 50, 50, 45, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string bytes;
  cairo_surface_write_to_png_stream(surface, &Append, &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

// Fields 0-9 texts, 10-14 dates, 15-19 numbers, 20-24 booleans, 25-29 memos.
std::string FieldType(int i) {
  return i < 10 ? "text" : i < 15 ? "datetime" : i < 20 ? "double" : i < 25 ? "boolean" : "text";
}

std::string Definition() {
  std::string text = "<form template=\"bench.rtm\"><tab>";
  for (int i = 0; i < BoundFields; ++i)
    text.append(Numbered("<field name=\"f", i, "\" type=\""))
        .append(FieldType(i))
        .append(Numbered("\" max=\"400\" title=\"Field ", i, "\"/>"));
  return text.append("</tab></form>");
}

TFormDataExchange Values() {
  TFormDataExchange item;
  for (int i = 0; i < BoundFields; ++i) {
    const std::string name = Numbered("f", i);
    if (i < 10)
      item.Data.Append(name, Numbered("Value number ", i, " of the form"));
    else if (i < 15)
      item.Data.Append(name, Numbered("2024-05-", 10 + i));
    else if (i < 20)
      item.Data.Append(name, Numbered("", 1000 + i, ".5"));
    else if (i < 25)
      item.Data.Append(name, i % 2 ? "true" : "false");
    else
      item.Data.Append(name, "A longer remark that wraps over two or three lines of its box, "
                             "written by the patient on the tablet.\r\nWith a second line.");
  }
  return item;
}

TReportTemplate Template() {
  TReportTemplate t;
  t.Header.Height = 25;
  t.Header.Elements.push_back({"logo", {0, 0, 30, 15}, TImage{TImageType::Png, Logo(), true}});
  TTextFormat heading;
  heading.Font.Size = 14;
  heading.Font.Bold = true;
  t.Header.Elements.push_back(
      {"", {40, 2, 150, 8}, TLabel{"Medical history and consent", heading}});
  t.Detail.Height = 240;
  for (int i = 0; i < BoundFields; ++i) {
    const double column = i % 2 ? 100 : 0;
    const double top = 2 + (i / 2) * 15.5;
    t.Detail.Elements.push_back({"",
                                 {column, top, 95, 14},
                                 TShape{TShapeKind::RoundRect, TColour{0xee, 0xf5, 0xfb},
                                        TColour{0x0b, 0x3d, 0x66}, 0.3, 2}});
    TTextFormat label;
    label.Font.Size = 8;
    label.Font.Bold = true;
    t.Detail.Elements.push_back(
        {"", {column + 2, top + 1, 90, 4}, TLabel{Numbered("Field ", i, ":"), label}});
    const TBounds value{column + 2, top + 5, 90, 8.5};
    const TDataBinding binding{"FormData", Numbered("f", i)};
    if (i >= 20 && i < 25)
      t.Detail.Elements.push_back(
          {"", {column + 2, top + 5, 5, 5}, TDbCheckBox{binding, "true", true, {}, 0.3}});
    else if (i >= 25)
      t.Detail.Elements.push_back(
          {"", value,
           TDbMemo{binding, TTextFormat{TFont{"Liberation Sans", 9}, {}, TAlignment::Left, true}}});
    else
      t.Detail.Elements.push_back(
          {"", value, TDbText{binding, i >= 15 ? "#,0.00;-#,0.00" : "", false, {}}});
  }
  t.Footer.Height = 6;
  t.Footer.Elements.push_back({"", {0, 0, 197, 5}, TLabel{"Keep with the patient's record", {}}});
  return t;
}

class TWorkload {
public:
  TWorkload() : FDefinition(TFormDefinition::LoadFromText(Definition())), FItem(Values()) {
    TReportTemplateFormat::WriteFile(Template(), FFolder / "bench.rtm");
    FContent.id = "bench";
    FPatient.FillWithFakeData();
    FSite.PracticeName = "Riverside Dental Practice";
  }

  std::string Render() const {
    std::string pdf;
    TGenericReporter::CreatePDFReport(&FItem, &FContent, &FDefinition, &FSite, &FPatient,
                                      FFolder.Path(), pdf, 2057);
    if (!pdf.starts_with("%PDF-"))
      throw std::runtime_error("the rendering made no PDF");
    return pdf;
  }
  const std::filesystem::path& Folder() const { return FFolder.Path(); }

private:
  test::TTempFolder FFolder;
  TFormDefinition FDefinition;
  TFormDataExchange FItem;
  TCPContentForm FContent;
  TExactPatientDetailsUK FPatient;
  TDentalServiceProviderDetails FSite;
};

// The one-minute load average: other work on the machine skews every figure here.
std::string LoadAverage() {
  double load[1] = {0};
  if (::getloadavg(load, 1) != 1)
    return "unknown";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", load[0]);
  return text;
}

double MillisSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TThroughput {
  double RendersPerSecond = 0;
  double CpuPerRender = 0; // ms of processor time, all threads
  double CoresBusy = 0;    // processor time over wall time
};

// The cores a processor-bound loop keeps busy with that many threads: the ceiling this machine
// grants right now, which a shared machine or a CPU quota can hold far below its core count.
double SpinCores(int threads, double seconds) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  const double cpuStart = CpuSeconds();
  const auto start = TClock::now();
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&] {
      volatile unsigned long counter = 0;
      while (!stop.load(std::memory_order_relaxed))
        counter = counter + 1;
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& thread : pool)
    thread.join();
  return (CpuSeconds() - cpuStart) / (MillisSince(start) / 1000);
}

// On a machine shared with other work, renders/s alone cannot tell a lock from a busy machine;
// the processor time per render and the cores kept busy can: a lock keeps the cores busy below
// the thread count while the processor time per render stays put.
TThroughput Throughput(const TWorkload& workload, int threads, double seconds) {
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  const double cpuStart = CpuSeconds();
  const auto start = TClock::now();
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&] {
      while (!stop.load()) {
        workload.Render();
        ++done;
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& thread : pool)
    thread.join();
  const double wall = MillisSince(start) / 1000;
  const double cpu = CpuSeconds() - cpuStart;
  return TThroughput{done.load() / wall, cpu * 1000 / std::max<long>(done.load(), 1), cpu / wall};
}

// Long-lived threads, like the service's workers, render until the total reaches each target;
// resident memory is read between the targets while they wait.
std::vector<std::uint64_t> ResidentAfter(const TWorkload& workload, int threads,
                                         const std::vector<long long>& targets) {
  std::mutex mutex;
  std::condition_variable changed;
  long long target = 0;
  long long taken = 0;
  long long finished = 0;
  bool quit = false;
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&] {
      std::unique_lock lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return quit || taken < target; });
        if (quit)
          return;
        ++taken;
        lock.unlock();
        workload.Render();
        lock.lock();
        ++finished;
        changed.notify_all();
      }
    });
  std::vector<std::uint64_t> resident;
  for (long long next : targets) {
    std::unique_lock lock(mutex);
    target = next;
    changed.notify_all();
    changed.wait(lock, [&] { return finished == target; });
    resident.push_back(bench::ResidentBytes(::getpid()));
  }
  {
    std::lock_guard lock(mutex);
    quit = true;
  }
  changed.notify_all();
  for (std::thread& thread : pool)
    thread.join();
  return resident;
}

int Main(const bench::TArguments& arguments) {
  const long long renders = arguments.Number("renders", 200);
  const long long toolRuns = arguments.Number("tool-runs", 40);
  const double seconds = static_cast<double>(arguments.Number("seconds", 5));
  const int threads = static_cast<int>(arguments.Number("threads", 8));
  const long long memoryFirst = arguments.Number("memory-first", 200);
  const long long memoryLast = arguments.Number("memory-last", 2000);

  TReportEngine::WarmUp();
  const TWorkload workload;
  const std::string pdf = workload.Render();
  test::TTempFolder scratch;
  scratch.Write("in.pdf", pdf);

  bench::TLatencies inProcess;
  for (long long i = 0; i < renders; ++i) {
    const auto start = TClock::now();
    workload.Render();
    inProcess.Add(MillisSince(start) * 1000);
  }
  bench::TLatencies tool;
  for (long long i = 0; i < toolRuns; ++i) {
    const auto start = TClock::now();
    const test::TRunResult run =
        test::RunProgram("/usr/bin/pdftocairo",
                         {"-pdf", (scratch / "in.pdf").string(), (scratch / "out.pdf").string()});
    tool.Add(MillisSince(start) * 1000);
    if (run.Exit.Code != 0)
      throw std::runtime_error("pdftocairo failed: " + run.Stderr);
  }
  const double ours = inProcess.Percentile(50) / 1000;
  const double theirs = tool.Percentile(50) / 1000;
  std::printf("Template PDF, one page, %d bound fields, %zu bytes\n", BoundFields, pdf.size());
  std::printf("  in-process render p50      %8.2f ms  (p99 %.2f ms, %lld renders)\n", ours,
              inProcess.Percentile(99) / 1000, renders);
  std::printf("  pdftocairo -pdf p50        %8.2f ms  (%lld runs)\n", theirs, toolRuns);
  std::printf("  render/pdftocairo          %8.2f    (goal at most 0.5)\n", ours / theirs);

  const TThroughput one = Throughput(workload, 1, seconds);
  const TThroughput many = Throughput(workload, threads, seconds);
  std::printf(
      "  renders/s, 1 thread        %8.1f    (%.2f ms processor time each, %.2f cores busy)\n",
      one.RendersPerSecond, one.CpuPerRender, one.CoresBusy);
  std::printf(
      "  renders/s, %d threads       %8.1f    (%.2f ms processor time each, %.2f cores busy)\n",
      threads, many.RendersPerSecond, many.CpuPerRender, many.CoresBusy);
  std::printf("  %d threads / 1 thread       %8.2f    (goal at least 1.6; %u cores, load %s)\n",
              threads, many.RendersPerSecond / one.RendersPerSecond,
              std::thread::hardware_concurrency(), LoadAverage().c_str());
  const double spinOne = SpinCores(1, 2);
  const double spinMany = SpinCores(threads, 2);
  std::printf("  a busy loop keeps %.2f cores busy with 1 thread, %.2f with %d: the ceiling of "
              "the ratio here is %.2f\n",
              spinOne, spinMany, threads, spinMany / spinOne);

  const std::vector<std::uint64_t> resident =
      ResidentAfter(workload, threads, {memoryFirst, memoryLast});
  std::printf("  resident after %lld renders  %8.1f MiB\n", memoryFirst, resident[0] / 1048576.0);
  std::printf("  resident after %lld renders %8.1f MiB\n", memoryLast, resident[1] / 1048576.0);
  std::printf("  growth                     %8.1f %%  (goal at most 10%%)\n",
              (static_cast<double>(resident[1]) / resident[0] - 1) * 100);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  return bench::RunMain("report_render_bench", argc, argv, Main);
}
