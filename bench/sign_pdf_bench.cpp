// Libraries: signing platform_pdf
// signPDF of a three-page document with two signature boxes (a 600 by 200 pixel capture of 240
// strokes each, one on the first page, one on the last), against the same work done by programs
// on the same files: `qpdf --overlay` stamping the pages plus `openssl cms -sign` making the
// detached signature, each run as a process. Then signPDF throughput with 1 and with 8 keep-alive
// connections over 8 sessions (each session its own tablet and document).
//
//   sign_pdf_bench --program PATH [--calls 30] [--seconds 10]
//
// Prints the p50 of each, the ratio of signPDF to the programs' sum (goal: at most 1), calls/s
// at 1 and 8 connections and their ratio (goal: at least 1.6). Exits 1 when a call fails.
#include "common/bench_service.h"
#include "common/service_client.h"
#include "platform/json/object_json.h"
#include "platform/pdf/canvas.h"
#include "signing/pdf_signer.h"
#include "support/sample_pdf.h"
#include "support/test_certificate.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scrivana;
using nlohmann::json;
namespace stdfs = std::filesystem;

constexpr int KSessions = 8;
constexpr std::string_view KBoundary = "----scrivana-bench-4c8e1a";

std::string Guid(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "{4B1D5E7A-0000-4000-8000-%012d}", i);
  return text;
}

// A handwriting-like trace: a sine wave with a slower swing, 240 short strokes across the box.
json Strokes(int width, int height, double phase) {
  json strokes = json::array();
  auto point = [&](int i) {
    const double x = 10 + (width - 20) * i / 240.0;
    const double y =
        height / 2.0 + height * 0.3 * std::sin(i / 6.0 + phase) + height * 0.1 * std::sin(i / 31.0);
    return std::pair<int, int>(static_cast<int>(x), static_cast<int>(y));
  };
  for (int i = 0; i < 240; ++i) {
    const auto [mx, my] = point(i);
    const auto [lx, ly] = point(i + 1);
    strokes.push_back({{"mx", mx}, {"my", my}, {"lx", lx}, {"ly", ly}});
  }
  return strokes;
}

struct TBoxSpec {
  const char* Field;
  const char* Page;
  int PageNumber;
  double X, Y;
};
constexpr TBoxSpec KBoxes[] = {{"Patient", "first", 1, 30, 120}, {"Witness", "last", 3, 110, 150}};

std::string Signatures() {
  json boxes = json::array();
  double phase = 0;
  for (const TBoxSpec& b : KBoxes) {
    boxes.push_back({{"field", b.Field},
                     {"signature", Strokes(600, 200, phase += 1)},
                     {"position", {{"x", b.X}, {"y", b.Y}}},
                     {"page", b.Page},
                     {"size_pdf", {{"w", 60}, {"h", 20}}},
                     {"size", {{"w", 600}, {"h", 200}}}});
  }
  return boxes.dump();
}

// The stamps of the signatures as a three-page overlay for qpdf: the same bitmaps, the same boxes.
std::string OverlayPdf(const std::string& signatures) {
  const json boxes = json::parse(signatures);
  pdf::TPdfCanvas canvas(210, 297);
  for (int page = 1; page <= 3; ++page) {
    if (page > 1)
      canvas.AddPage(210, 297);
    for (std::size_t i = 0; i < std::size(KBoxes); ++i)
      if (KBoxes[i].PageNumber == page)
        canvas.DrawImage({KBoxes[i].X, KBoxes[i].Y, 60, 20},
                         TPDFSigner::DrawSignature(
                             scrivana::json::ParseText(boxes[i]["signature"].dump()), 600, 200));
  }
  return canvas.FinishPdf();
}

std::string Multipart(const std::string& signatures) {
  const std::string boundary(KBoundary);
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n" +
         signatures + "\r\n--" + boundary + "--\r\n";
}

void PrepareSession(bench::TServiceClient& client, int i, const std::string& letter) {
  const std::string guid = Guid(i);
  client.Send("setup", "POST", "/scrivana/device",
              json{{"GUID", guid}, {"name", "Tablet " + std::to_string(i)}}.dump(), 201);
  const json sid = client.Call(
      "setup", "SessionManager.create",
      {{{"Provider", "Dr Grey"}},
       json::array({{{"ClassName", "TExactPatientDetailsUK"}, {"firstName", "Ann"}}})})[0];
  client.Send("setup", "PUT", "/scrivana/contentFile/" + sid.dump() + "/0/letter", letter, 201);
  client.Call("setup", "ContentManager.AddPDFToSign",
              {sid,
               0,
               {{"ClassName", "TCPContentPDFToSign"},
                {"id", "letter"},
                {"displayName", "Letter"},
                {"SignatureBoxes", json::array()}}});
  client.Call("setup", "SessionManager.BindDevice", {sid, guid});
}

std::string SignTarget(int session) {
  return "/scrivana/signPDF/" + Guid(session) + "/0/letter";
}

// p50 in milliseconds of a program run `runs` times.
double ProgramP50(const std::string& program, const std::vector<std::string>& args, int runs) {
  bench::TLatencies latencies;
  for (int i = 0; i < runs; ++i) {
    const auto started = std::chrono::steady_clock::now();
    test::RunTool(program, args);
    latencies.Add(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
            .count());
  }
  return latencies.Percentile(50) / 1000;
}

struct TThroughput {
  double CallsPerSecond = 0;
  bench::TLatencies Latencies;
};

TThroughput Throughput(std::uint16_t port, int connections, double seconds,
                       const std::string& body) {
  std::atomic<bool> stop{false};
  std::atomic<long long> calls{0};
  std::vector<bench::TLatencies> latencies(static_cast<std::size_t>(connections));
  std::vector<std::string> errors(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  const auto started = std::chrono::steady_clock::now();
  for (int c = 0; c < connections; ++c)
    threads.emplace_back([&, c] {
      try {
        bench::TServiceClient client(port);
        // One connection goes round all sessions; with eight, each has its own.
        for (int n = 0; !stop; ++n) {
          const int session = (c + n * connections) % KSessions;
          client.Send("sign", "POST", SignTarget(session), body, 200);
          ++calls;
        }
        latencies[static_cast<std::size_t>(c)] = client.Latencies()["sign"];
      } catch (const std::exception& e) {
        errors[static_cast<std::size_t>(c)] = e.what();
        stop = true;
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& t : threads)
    t.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (const std::string& error : errors)
    if (!error.empty())
      throw bench::ECallFailed(error);
  TThroughput result;
  result.CallsPerSecond = static_cast<double>(calls) / elapsed;
  for (const bench::TLatencies& l : latencies)
    result.Latencies.Merge(l);
  return result;
}

int Main(const bench::TArguments& arguments) {
  const stdfs::path program = arguments.Required("program");
  const int calls = static_cast<int>(arguments.Number("calls", 30));
  const double seconds = static_cast<double>(arguments.Number("seconds", 10));

  test::TTempFolder work;
  test::TTempFolder app;
  const test::TTestCertificate keys = test::MakeTestCertificate(work.Path(), "bench");
  test::WriteFile(app / "scrivana.pfx", test::ReadFile(keys.Pkcs12));
  test::WriteFile(app / "certificate.pass", keys.Password + "\n");
  test::WriteFile(app / "scrivana.pub.pem", test::ReadFile(keys.PublicKeyPem));
  // Room in the PDF pool's queue for every connection: this measures signing, not admission
  // (pdf_load_bench measures that).
  bench::TBenchService service(program, app.Path(),
                               "CertificatePasswordFile=certificate.pass\r\nPdfQueue=16\r\n");
  service.Start();

  const std::string letter = test::LetterPdf(3);
  const std::string signatures = Signatures();
  const std::string body = Multipart(signatures);
  bench::TServiceClient client(service.Port());
  for (int i = 0; i < KSessions; ++i)
    PrepareSession(client, i, letter);

  for (int i = 0; i < 3; ++i)
    client.Send("warm-up", "POST", SignTarget(0), body, 200);
  for (int i = 0; i < calls; ++i)
    client.Send("sign", "POST", SignTarget(0), body, 200);
  const double signP50 = client.Latencies()["sign"].Percentile(50) / 1000;

  test::WriteFile(work / "in.pdf", letter);
  test::WriteFile(work / "stamp.pdf", OverlayPdf(signatures));
  const std::string in = (work / "in.pdf").string();
  const std::string stamped = (work / "stamped.pdf").string();
  const double overlayP50 =
      ProgramP50("qpdf", {"--overlay", (work / "stamp.pdf").string(), "--", in, stamped}, calls);
  const double cmsP50 =
      ProgramP50("openssl",
                 {"cms", "-sign", "-binary", "-md", "sha256", "-in", stamped, "-signer",
                  keys.CertificatePem.string(), "-inkey", keys.PrivateKeyPem.string(), "-outform",
                  "DER", "-out", (work / "signature.der").string()},
                 calls);
  const double processes = overlayP50 + cmsP50;
  std::printf("signPDF, three pages, two boxes: p50 of %d calls, in ms\n", calls);
  std::printf("  signPDF %.2f | qpdf --overlay %.2f + openssl cms -sign %.2f = %.2f | ratio %.2f "
              "(goal at most 1)\n",
              signP50, overlayP50, cmsP50, processes, signP50 / processes);

  std::printf("signPDF throughput over %d sessions, %.0f s per figure\n", KSessions, seconds);
  std::printf("  %-11s | %10s | %8s %8s\n", "connections", "calls/s", "p50 ms", "p99 ms");
  double rate[2] = {0, 0};
  int index = 0;
  for (int connections : {1, 8}) {
    TThroughput result = Throughput(service.Port(), connections, seconds, body);
    rate[index++] = result.CallsPerSecond;
    std::printf("  %-11d | %10.1f | %8.2f %8.2f\n", connections, result.CallsPerSecond,
                result.Latencies.Percentile(50) / 1000, result.Latencies.Percentile(99) / 1000);
  }
  std::printf("  8 vs 1 connections: %.2f (goal at least 1.6)\n", rate[1] / rate[0]);
  service.Stop(SIGTERM);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  return scrivana::bench::RunMain("sign_pdf_bench", argc, argv, Main);
}
