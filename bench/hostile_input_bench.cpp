// Libraries: platform_pdf
// Hostile documents and signatures against a running service: decompression bombs in an object
// stream and in the XMP metadata, a page tree nested far too deep, a page too large to render and
// a signature of far too many strokes. Each goes to its own session's tablet, one at a time, and
// for each the bench prints the status, the time to the answer and how far the service's resident
// memory peaked above what it held before the call (VmHWM, reset before each call through
// /proc/<pid>/clear_refs).
//
//   hostile_input_bench --program PATH [--repeat 3]
//
// Goal: every case answered with a clear error (4xx or 500 naming the limit) within 1 s, the
// resident memory growing by at most 64 MiB. Exits 1 when a case is answered 200 (the hostile
// input was taken), when the service dies, or when a call fails to return.
#include "common/bench_service.h"
#include "common/service_client.h"
#include "platform/pdf/canvas.h"
#include "support/sample_pdf.h"
#include "support/service_process.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scrivana;
using nlohmann::json;
namespace stdfs = std::filesystem;

constexpr std::string_view KBoundary = "----scrivana-hostile-5e1";
constexpr double KMiB = 1024.0 * 1024.0;

std::string Guid(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "{6A1F0C20-0000-4000-8000-%012d}", i);
  return text;
}

std::string Multipart(const json& boxes) {
  return "--" + std::string(KBoundary) +
         "\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n" + boxes.dump() +
         "\r\n--" + std::string(KBoundary) + "--\r\n";
}

json Box(json strokes, double width, double height) {
  return {{"field", "Patient"},
          {"signature", std::move(strokes)},
          {"position", {{"x", 30}, {"y", 200}}},
          {"page", "last"},
          {"size_pdf", {{"w", 60}, {"h", 20}}},
          {"size", {{"w", width}, {"h", height}}}};
}

// A short signature: what a tablet sends with an ordinary document.
std::string PlainSignatures() {
  json strokes = json::array();
  for (int i = 0; i < 40; ++i)
    strokes.push_back({{"mx", 10 + i * 4}, {"my", 40}, {"lx", 14 + i * 4}, {"ly", 60}});
  return Multipart(json::array({Box(std::move(strokes), 600, 200)}));
}

// Strokes corner to corner of a 4096 by 4096 pad, far more than any hand draws.
std::string StrokeFlood(int strokes) {
  std::string list = "[";
  for (int i = 0; i < strokes; ++i)
    list += (i ? ",{" : "{") + std::string(R"("mx":0,"my":0,"lx":4095,"ly":4095})");
  list += "]";
  return Multipart(json::array({Box(json::parse(list), 4096, 4096)}));
}

// One page of 5,600 by 5,600 pt (about 1,976 mm square).
std::string HugePagePdf() {
  pdf::TPdfCanvas canvas(1975.6, 1975.6);
  canvas.DrawText({20, 20, 200, 20}, "A very large page", pdf::TFont{});
  return canvas.FinishPdf();
}

struct TCase {
  const char* Name;
  std::string Document;
  std::string Target; // "sign" or "page"
  std::string Signatures;
};

// The error's text, on one line and cut short.
std::string ErrorText(const std::string& body) {
  const json answer = json::parse(body, nullptr, false);
  std::string text =
      answer.is_object() && answer.contains("ErrorText") && answer["ErrorText"].is_string()
          ? answer["ErrorText"].get<std::string>()
          : body;
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text.substr(0, 110);
}

// The peak resident memory (VmHWM) counts from here on.
void ResetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

int Main(const bench::TArguments& arguments) {
  const stdfs::path program = arguments.Required("program");
  const int repeat = static_cast<int>(arguments.Number("repeat", 3));

  test::TTempFolder work;
  test::TTempFolder app;
  const test::TTestCertificate keys = test::MakeTestCertificate(work.Path(), "bench");
  test::WriteFile(app / "scrivana.pfx", test::ReadFile(keys.Pkcs12));
  test::WriteFile(app / "certificate.pass", keys.Password + "\n");
  test::WriteFile(app / "scrivana.pub.pem", test::ReadFile(keys.PublicKeyPem));
  bench::TBenchService service(program, app.Path(), "CertificatePasswordFile=certificate.pass\r\n");
  service.Start();

  const std::vector<TCase> cases = {
      {"1 GiB Flate bomb in an object stream", test::CompressedObjectsPdf(1ull << 30), "sign",
       PlainSignatures()},
      {"512 MiB Flate bomb in /Metadata", test::CompressedObjectsPdf(4096, 512ull << 20), "sign",
       PlainSignatures()},
      {"page tree 100,000 deep", test::DeepPageTreePdf(100000), "sign", PlainSignatures()},
      {"page of 5,600 by 5,600 pt rendered", HugePagePdf(), "page", ""},
      {"200,000 diagonal strokes on 4096 px", test::LetterPdf(1), "sign", StrokeFlood(200000)},
  };
  {
    bench::TServiceClient client(service.Port());
    for (std::size_t i = 0; i < cases.size(); ++i)
      bench::PrepareSigningSession(client, Guid(static_cast<int>(i)), "doc", cases[i].Document);
  }
  const pid_t pid = service.Pid();
  std::printf("Hostile input, one call at a time, %d runs each (median of the times, largest "
              "memory growth)\n",
              repeat);
  std::printf("  %-38s | %-6s | %9s | %12s | %s\n", "case", "status", "median ms", "peak +MiB",
              "answer");
  bool failed = false;
  bench::TServiceClient client(service.Port());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    std::vector<double> millis;
    double growth = 0;
    int status = 0;
    std::string text;
    for (int run = 0; run < repeat; ++run) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the pool gives memory back
      const std::uint64_t before = bench::ResidentBytes(pid);
      ResetPeak(pid);
      const auto started = std::chrono::steady_clock::now();
      const bench::TAnswer answer =
          c.Target == "sign"
              ? client.Exchange("call", "POST",
                                "/scrivana/signPDF/" + Guid(static_cast<int>(i)) + "/0/doc",
                                c.Signatures)
              : client.Exchange("call", "POST", "/scrivana/DocumentManager.GetPage",
                                json::array({Guid(static_cast<int>(i)), 0, "doc", 0}).dump());
      millis.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count());
      const std::uint64_t peak = bench::PeakResidentBytes(pid);
      growth = std::max(growth, (static_cast<double>(peak) - static_cast<double>(before)) / KMiB);
      status = answer.Status;
      text = ErrorText(answer.Body);
      if (answer.Status == 200) {
        failed = true;
        text = "taken: the hostile input was accepted";
      }
    }
    std::sort(millis.begin(), millis.end());
    std::printf("  %-38s | %-6d | %9.0f | %+12.0f | %s\n", c.Name, status,
                millis[millis.size() / 2], growth, text.c_str());
  }
  if (bench::ResidentBytes(pid) == 0) {
    std::printf("FAILED: the service is gone\n");
    return 1;
  }
  service.Stop(SIGTERM);
  if (failed)
    std::printf("FAILED: a hostile input was answered 200\n");
  return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
  return scrivana::bench::RunMain("hostile_input_bench", argc, argv, Main);
}
