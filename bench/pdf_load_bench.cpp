// Libraries: platform_pdf
// PDF work beyond what the machine can do at once: 16 tablets sign a 20-page document of about
// 20 MB (signPDF, each on its own session, in a loop) while 16 more page through the same
// documents (DocumentManager.GetPage), for a number of seconds. The service keeps its default
// PDF pool unless --config gives other lines of scrivanalink.cfg.
//
//   pdf_load_bench --program PATH [--seconds 60] [--signers 16] [--readers 16] [--pages 20]
//                  [--megabytes 20] [--config "PdfWorkers=2\r\nPdfQueue=4\r\n"]
//
// A caller answered 503 waits 50 ms before its next call (a tablet waits the Retry-After).
// Prints the answers by status (200 and 503 are the only ones allowed), calls per second and
// latencies, the service's resident memory before the run, at its peak (VmHWM), right after it and
// once the service has been idle (goal: back within 64 MiB of before), and checks every stored
// signed PDF with pdfsig. Exits 1 on any other status, a failed call or a signature pdfsig does
// not accept.
#include "common/bench_service.h"
#include "common/service_client.h"
#include "platform/pdf/canvas.h"
#include "support/service_process.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scrivana;
using nlohmann::json;
namespace stdfs = std::filesystem;

constexpr std::string_view KBoundary = "----scrivana-load-7d21";
constexpr double KMiB = 1024.0 * 1024.0;

std::string Guid(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "{5C2E8B10-0000-4000-8000-%012d}", i);
  return text;
}

// A scanned letter: each page an A4 sheet holding one RGB image of noise, which compresses to
// about its own size, so that the document reaches the size asked for.
std::string ScannedPdf(int pages, double megabytes) {
  const double bytesPerPage = megabytes * KMiB / pages;
  const int side = std::max(16, static_cast<int>(std::sqrt(bytesPerPage / 3)));
  std::mt19937 random(20240611);
  pdf::TPdfCanvas canvas(210, 297);
  for (int page = 1; page <= pages; ++page) {
    if (page > 1)
      canvas.AddPage(210, 297);
    pdf::TRasterImage image(side, side, pdf::TPixelFormat::Rgb);
    for (std::uint8_t& value : image.Pixels())
      value = static_cast<std::uint8_t>(random());
    canvas.DrawImage({15, 20, 180, 180}, image);
    canvas.DrawText({15, 210, 180, 10}, "Page " + std::to_string(page) + " of the scan",
                    pdf::TFont{});
  }
  return canvas.FinishPdf();
}

std::string Signatures() {
  json strokes = json::array();
  for (int i = 0; i < 120; ++i)
    strokes.push_back({{"mx", 10 + i * 4},
                       {"my", 40 + (i % 7) * 12},
                       {"lx", 14 + i * 4},
                       {"ly", 40 + ((i + 3) % 7) * 12}});
  const json boxes = json::array({{{"field", "Patient"},
                                   {"signature", strokes},
                                   {"position", {{"x", 30}, {"y", 240}}},
                                   {"page", "last"},
                                   {"size_pdf", {{"w", 60}, {"h", 20}}},
                                   {"size", {{"w", 600}, {"h", 200}}}},
                                  {{"field", "Witness"},
                                   {"signature", strokes},
                                   {"position", {{"x", 110}, {"y", 240}}},
                                   {"page", "first"},
                                   {"size_pdf", {{"w", 60}, {"h", 20}}},
                                   {"size", {{"w", 600}, {"h", 200}}}}});
  return "--" + std::string(KBoundary) +
         "\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n" + boxes.dump() +
         "\r\n--" + std::string(KBoundary) + "--\r\n";
}

// The answers of every caller of one kind, by status, with the latencies of the 200s.
struct TTally {
  std::mutex Mutex;
  std::map<int, long long> Statuses;
  bench::TLatencies Done;
  std::string FirstFailure;

  void Add(int status, double micros, const std::string& body) {
    std::lock_guard lock(Mutex);
    ++Statuses[status];
    if (status == 200)
      Done.Add(micros);
    else if (status != 503 && FirstFailure.empty())
      FirstFailure = std::to_string(status) + " " + body.substr(0, 200);
  }
};

void Loop(std::uint16_t port, const std::atomic<bool>& stop, TTally& tally,
          const std::function<std::pair<std::string, std::string>(int)>& request) {
  bench::TServiceClient client(port);
  for (int n = 0; !stop; ++n) {
    const auto [target, body] = request(n);
    const auto started = std::chrono::steady_clock::now();
    const bench::TAnswer answer = client.Exchange("call", "POST", target, body);
    tally.Add(answer.Status,
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                  .count(),
              answer.Body);
    if (answer.Status == 503)
      std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a tablet would wait longer
  }
}

void PrintTally(const char* kind, TTally& tally, double seconds) {
  std::string statuses;
  long long done = 0;
  for (const auto& [status, count] : tally.Statuses) {
    statuses +=
        (statuses.empty() ? "" : ", ") + std::to_string(count) + " x " + std::to_string(status);
    if (status == 200)
      done = count;
  }
  std::printf("  %-8s | %-34s | %7.2f | %8.1f %8.1f\n", kind, statuses.c_str(), done / seconds,
              tally.Done.Percentile(50) / 1000, tally.Done.Percentile(99) / 1000);
}

// The resident memory once it has stopped falling (the pool gives memory back when it idles).
std::uint64_t SettledResident(pid_t pid) {
  std::uint64_t last = bench::ResidentBytes(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t now = bench::ResidentBytes(pid);
    if (now >= last && i >= 3)
      return now;
    last = std::min(last, now);
  }
  return last;
}

int Main(const bench::TArguments& arguments) {
  const stdfs::path program = arguments.Required("program");
  const double seconds = static_cast<double>(arguments.Number("seconds", 60));
  const int signers = static_cast<int>(arguments.Number("signers", 16));
  const int readers = static_cast<int>(arguments.Number("readers", 16));
  const int pages = static_cast<int>(arguments.Number("pages", 20));
  const double megabytes = static_cast<double>(arguments.Number("megabytes", 20));
  std::string config = arguments.Text("config");
  for (std::size_t at = config.find("\\r\\n"); at != std::string::npos; at = config.find("\\r\\n"))
    config.replace(at, 4, "\r\n");

  test::TTempFolder work;
  test::TTempFolder app;
  const test::TTestCertificate keys = test::MakeTestCertificate(work.Path(), "bench");
  test::WriteFile(app / "scrivana.pfx", test::ReadFile(keys.Pkcs12));
  test::WriteFile(app / "certificate.pass", keys.Password + "\n");
  test::WriteFile(app / "scrivana.pub.pem", test::ReadFile(keys.PublicKeyPem));
  bench::TBenchService service(program, app.Path(),
                               config + "CertificatePasswordFile=certificate.pass\r\n");
  service.Start();

  const std::string document = ScannedPdf(pages, megabytes);
  const int sessions = std::max(signers, 1);
  {
    bench::TServiceClient client(service.Port());
    for (int i = 0; i < sessions; ++i)
      bench::PrepareSigningSession(client, Guid(i), "scan", document);
  }
  const std::string body = Signatures();
  const pid_t pid = service.Pid();
  const std::uint64_t before = SettledResident(pid);

  std::printf(
      "PDF work under load: %d signPDF and %d GetPage callers for %.0f s, a %d-page "
      "document of %.1f MB%s%s\n",
      signers, readers, seconds, pages, document.size() / KMiB,
      config.empty() ? "" : ", settings: ", config.empty() ? "" : arguments.Text("config").c_str());
  std::atomic<bool> stop{false};
  TTally signing;
  TTally paging;
  std::vector<std::thread> callers;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < signers; ++i)
    callers.emplace_back([&, i] {
      Loop(service.Port(), stop, signing, [&](int) {
        return std::pair<std::string, std::string>("/scrivana/signPDF/" + Guid(i) + "/0/scan",
                                                   body);
      });
    });
  for (int i = 0; i < readers; ++i)
    callers.emplace_back([&, i] {
      Loop(service.Port(), stop, paging, [&](int n) {
        return std::pair<std::string, std::string>(
            "/scrivana/DocumentManager.GetPage",
            json::array({Guid(i % sessions), 0, "scan", (i + n) % pages}).dump());
      });
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& caller : callers)
    caller.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::uint64_t peak = bench::PeakResidentBytes(pid);
  const std::uint64_t after = bench::ResidentBytes(pid);
  const std::uint64_t settled = SettledResident(pid);

  std::printf("  %-8s | %-34s | %7s | %8s %8s\n", "call", "answers", "200/s", "p50 ms", "p99 ms");
  PrintTally("signPDF", signing, elapsed);
  PrintTally("GetPage", paging, elapsed);

  // Every signed copy the sessions hold now.
  int checked = 0;
  int valid = 0;
  for (const auto& entry : stdfs::recursive_directory_iterator(app / "sessions")) {
    if (entry.path().filename() != "scan_signed.pdf")
      continue;
    ++checked;
    const test::TRunResult check = test::RunProgram("/usr/bin/pdfsig", {entry.path().string()});
    if (check.Stdout.find("Signature is Valid.") != std::string::npos &&
        check.Stdout.find("Total document signed") != std::string::npos)
      ++valid;
    else
      std::printf("  pdfsig does not accept %s:\n%s\n", entry.path().c_str(), check.Stdout.c_str());
  }
  std::printf("memory: %.0f MiB before, peak %.0f MiB (VmHWM), %.0f MiB right after, %.0f MiB "
              "settled: %+.0f MiB against before (goal at most 64)\n",
              before / KMiB, peak / KMiB, after / KMiB, settled / KMiB,
              (static_cast<double>(settled) - static_cast<double>(before)) / KMiB);
  std::printf("stored signed PDFs: %d checked with pdfsig, %d valid\n", checked, valid);
  service.Stop(SIGTERM);

  bool failed = false;
  for (TTally* tally : {&signing, &paging})
    if (!tally->FirstFailure.empty()) {
      std::printf("FAILED: an answer other than 200 or 503: %s\n", tally->FirstFailure.c_str());
      failed = true;
    }
  if (valid != checked) {
    std::printf("FAILED: %d stored signed PDFs are not valid\n", checked - valid);
    failed = true;
  }
  return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
  return scrivana::bench::RunMain("pdf_load_bench", argc, argv, Main);
}
