// Libraries: signing platform_pdf
// A page image for a tablet: TPDFRenderer::RenderPageToStream (read the file, render with
// poppler at 72 dpi, PNG in memory) against the program a deployment would otherwise run,
// `pdftoppm -r 72 -png -f N -l N`, on the same page of the same file. The goal is a p50 of at
// most 0.5 times pdftoppm's.
//   pdf_render_bench [--pdf FILE] [--page 1] [--runs 30]
// Without --pdf the document is a generated three-page A4 clinic form (text in boxes, shaded
// panels, a table of lines).
// A third row renders in process again after raising glibc's mmap and trim thresholds: poppler
// allocates and frees a few megabytes of bitmap per page, which glibc otherwise maps and unmaps
// each time, and page faults on this kind of virtual machine cost more than the drawing.
#include "common/bench_service.h"
#include "platform/pdf/canvas.h"
#include "signing/pdf_renderer.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <malloc.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using namespace scrivana;
using Clock = std::chrono::steady_clock;

std::string ClinicForm() {
  pdf::TPdfCanvas canvas(210, 297);
  pdf::TFont title;
  title.Size = 16;
  title.Bold = true;
  pdf::TFont body;
  body.Size = 9.5;
  pdf::TPaint panel;
  panel.Fill = pdf::TRgbColour{0.93, 0.96, 0.98};
  panel.Stroke = pdf::TStroke{{0.04, 0.24, 0.4}, 0.35};
  const std::string paragraph =
      "I confirm that the treatment proposed to me, its purpose, its likely benefits and its "
      "risks have been explained, that I have had the chance to ask questions, and that the "
      "alternatives, including no treatment, were discussed with me. ";
  for (int page = 1; page <= 3; ++page) {
    if (page > 1)
      canvas.AddPage(210, 297);
    canvas.DrawText({15, 12, 180, 10},
                    "Patient consent and medical history, page " + std::to_string(page), title);
    for (int block = 0; block < 4; ++block) {
      const double top = 30 + block * 62;
      canvas.DrawRoundRect({15, top, 180, 56}, 3, panel);
      canvas.DrawText({19, top + 3, 172, 50}, paragraph + paragraph + paragraph, body);
      for (int line = 0; line < 3; ++line)
        canvas.DrawLine({110, top + 40 + 5 * line}, {190, top + 40 + 5 * line}, {});
    }
  }
  return canvas.FinishPdf();
}

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs a program to its end with its output thrown away, waiting in the kernel rather than by
// polling, so the figure is the program's own time.
void RunQuietly(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv)
    pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed");
}

int Main(const bench::TArguments& arguments) {
  test::TTempFolder folder;
  std::filesystem::path file = arguments.Text("pdf");
  if (file.empty()) {
    file = folder / "form.pdf";
    folder.Write("form.pdf", ClinicForm());
  }
  const long long page = arguments.Number("page", 1);
  const long long runs = arguments.Number("runs", 30);
  if (runs < 1)
    throw std::invalid_argument("--runs must be at least 1");

  bench::TLatencies ours;
  bench::TLatencies theirs;
  bench::TLatencies tuned;
  std::size_t pngBytes = 0;
  const std::string prefix = (folder / "page").string();
  const std::vector<std::string> pdftoppm = {
      "/usr/bin/pdftoppm",  "-r",          "72",  "-png", "-f", std::to_string(page), "-l",
      std::to_string(page), file.string(), prefix};
  auto renderInProcess = [&] {
    std::ostringstream stream;
    const auto started = Clock::now();
    if (!TPDFRenderer::RenderPageToStream(file, static_cast<int>(page), &stream))
      throw std::runtime_error("the page does not render");
    pngBytes = stream.str().size();
    return MillisSince(started);
  };
  // Interleaved, one of each first, so that the page cache and fontconfig's cache are warm for
  // both and a change of load on the machine touches both alike.
  for (long long run = -1; run < runs; ++run) {
    const double ourMillis = renderInProcess();
    const auto spawned = Clock::now();
    RunQuietly(pdftoppm);
    const double theirMillis = MillisSince(spawned);
    if (run >= 0) {
      ours.Add(ourMillis * 1000);
      theirs.Add(theirMillis * 1000);
    }
  }
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  for (long long run = -1; run < runs; ++run) {
    const double millis = renderInProcess();
    if (run >= 0)
      tuned.Add(millis * 1000);
  }

  const double ourP50 = ours.Percentile(50) / 1000;
  const double theirP50 = theirs.Percentile(50) / 1000;
  std::printf("Page %lld of %s at 72 dpi, %lld runs each\n", page,
              arguments.Has("pdf") ? file.string().c_str() : "a generated three-page A4 form",
              runs);
  std::printf("%-52s %9s %9s %9s\n", "", "p50 ms", "p90 ms", "max ms");
  auto row = [](const char* name, bench::TLatencies& latencies) {
    std::printf("%-52s %9.2f %9.2f %9.2f\n", name, latencies.Percentile(50) / 1000,
                latencies.Percentile(90) / 1000, latencies.Percentile(100) / 1000);
  };
  row("TPDFRenderer::RenderPageToStream (in process)", ours);
  row("pdftoppm -r 72 -png -f N -l N", theirs);
  row("in process, glibc mmap/trim thresholds raised", tuned);
  std::printf("PNG of %zu bytes\n", pngBytes);
  std::printf("page render p50 ratio in-process/pdftoppm: %.2f (goal at most 0.5): %s\n",
              ourP50 / theirP50, ourP50 <= 0.5 * theirP50 ? "met" : "NOT met");
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  return bench::RunMain("pdf_render_bench", argc, argv, Main);
}
