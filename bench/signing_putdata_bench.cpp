// PutData on a session while that session's tablet signs a document in a loop, against PutData
// on the same kind of session while nothing else happens: a post of the tablet must not wait for
// the signing. Two sessions are set up alike (a template form and a document to sign, each bound
// to its own tablet); PutData runs on one connection, the signing on another.
//
//   signing_putdata_bench --program PATH [--seconds 15] [--pages 20] [--runs 1]
//
// Prints PutData p50 and p99 on the idle session and on the signing one, with the signPDF calls
// done meanwhile, and the ratio of the p99s (goal: at most 2). The document is the letter of the
// tests with --pages pages. Exits 1 when a call fails.
#include "common/bench_service.h"
#include "common/service_client.h"
#include "support/sample_pdf.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <string>
#include <thread>

namespace {

using namespace scrivana;
using nlohmann::json;
namespace stdfs = std::filesystem;

// One name for three things: the form that each session gets, the form definition file copied into
// the service's folder, and the form that every PutData writes to.
constexpr std::string_view KFormId = "MedicalHistory";
// Separates the parts of the multipart body that SignBody builds.
constexpr std::string_view KBoundary = "----scrivana-putdata-5a90";

// Gives tablet i its GUID by zero-padding i to twelve digits in the last group, so 1 gives
// {7E3A9C20-0000-4000-8000-000000000001}. Session 0 and session 1 therefore get tablets of their
// own.
std::string Guid(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "{7E3A9C20-0000-4000-8000-%012d}", i);
  return text;
}

// Builds a multipart/form-data body with a single "signatures" part. The part holds a JSON array
// with one signature box, for field "Patient" on the last page.
std::string SignBody() {
  json strokes = json::array();
  // Builds 60 stroke segments, each running from (10+9i, 50+20·(i%5)) to (19+9i, 50+20·((i+2)%5)).
  // For example, i=0 gives (10,50) to (19,90). All strokes stay within x 10..550 and y 50..130,
  // inside the 600 by 200 "size".
  for (int i = 0; i < 60; ++i)
    strokes.push_back({{"mx", 10 + i * 9},
                       {"my", 50 + (i % 5) * 20},
                       {"lx", 19 + i * 9},
                       {"ly", 50 + ((i + 2) % 5) * 20}});
  // The on-page box "size_pdf" (60 by 20) is a tenth of "size" in each direction.
  const json boxes = json::array({{{"field", "Patient"},
                                   {"signature", strokes},
                                   {"position", {{"x", 30}, {"y", 240}}},
                                   {"page", "last"},
                                   {"size_pdf", {{"w", 60}, {"h", 20}}},
                                   {"size", {{"w", 600}, {"h", 200}}}}});
  // The closing delimiter ends with "--" after the boundary, and lines end in CRLF as multipart
  // bodies need.
  return "--" + std::string(KBoundary) +
         "\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n" + boxes.dump() +
         "\r\n--" + std::string(KBoundary) + "--\r\n";
}

// Prepares tablet i and its session. It registers the tablet, creates a session with one patient,
// uploads the letter as patient 0's "letter", adds the form and the PDF to sign, and only then
// binds the tablet. Later PutData and signPDF calls address the session by the tablet's GUID
// alone.
void PrepareSession(bench::TServiceClient& client, int i, const std::string& letter) {
  const std::string guid = Guid(i);
  client.Send("setup", "POST", "/scrivana/device",
              json{{"GUID", guid}, {"name", "Tablet " + std::to_string(i)}}.dump(), 201);
  // The first element of the answer is the session ID, which the URL and calls below use.
  const json sid = client.Call(
      "setup", "SessionManager.create",
      {{{"Provider", "Dr Grey"}},
       json::array({{{"ClassName", "TExactPatientDetailsUK"}, {"firstName", "Ann"}}})})[0];
  // The path carries the session ID's JSON text, patient 0 and content ID "letter", the same ID
  // that AddPDFToSign and the signPDF URL use.
  client.Send("setup", "PUT", "/scrivana/contentFile/" + sid.dump() + "/0/letter", letter, 201);
  client.Call("setup", "ContentManager.AddForm",
              {sid,
               0,
               {{"ClassName", "TCPContentForm"},
                {"id", KFormId},
                {"displayName", "Medical history"},
                {"isBuiltIn", false}},
               json::object()});
  // Adds the PDF with no signature boxes; each signPDF body brings its own box.
  client.Call("setup", "ContentManager.AddPDFToSign",
              {sid,
               0,
               {{"ClassName", "TCPContentPDFToSign"},
                {"id", "letter"},
                {"displayName", "Letter"},
                {"SignatureBoxes", json::array()}}});
  client.Call("setup", "SessionManager.BindDevice", {sid, guid});
}

// PutData p50 and p99 in milliseconds, together with the counts of PutData and signPDF calls
// completed during one measurement.
struct TFigures {
  double P50 = 0;
  double P99 = 0;
  long long Posts = 0;
  long long Signings = 0;
};

// PutData on tablet's session for the given time, with that tablet signing meanwhile or not.
TFigures Measure(std::uint16_t port, int tablet, bool signing, double seconds,
                 const std::string& signBody) {
  // The signer checks this flag only between calls, so a signing already under way finishes before
  // join returns.
  std::atomic<bool> stop{false};
  std::atomic<long long> signings{0};
  // Only the signer thread writes this, and it is read only after join, so the join orders the
  // write before the read.
  std::string signError;
  std::thread signer;
  if (signing)
    signer = std::thread([&] {
      try {
        bench::TServiceClient client(port);
        while (!stop) {
          client.Send("sign", "POST", "/scrivana/signPDF/" + Guid(tablet) + "/0/letter", signBody,
                      200);
          ++signings;
        }
      } catch (const std::exception& e) {
        // An exception ends the signing loop. It is kept here and rethrown on the main thread.
        signError = e.what();
      }
    });
  // A fresh client for each measurement, so its "putData" latencies hold only this loop's calls.
  bench::TServiceClient client(port);
  const auto started = std::chrono::steady_clock::now();
  long long posts = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() <
         seconds) {
    // Each post carries different values, for example posts=41 gives GP "Dr Example 41" and 41%40
    // = "1" cigarettes.
    const json data = {{"GPName", "Dr Example " + std::to_string(posts)},
                       {"CigarettesPerDay", std::to_string(posts % 40)}};
    const json result =
        client.Call("putData", "SessionManager.PutData", {Guid(tablet), 0, KFormId, data});
    // A successful PutData answers [[]]; any other answer fails the run.
    if (result != json::array({json::array()}))
      throw bench::ECallFailed("putData answered " + result.dump());
    ++posts;
  }
  stop = true;
  if (signer.joinable())
    signer.join();
  if (!signError.empty())
    throw bench::ECallFailed(signError);
  TFigures figures;
  bench::TLatencies& latencies = client.Latencies()["putData"];
  // The percentiles are divided by 1000 so they print as milliseconds.
  figures.P50 = latencies.Percentile(50) / 1000;
  figures.P99 = latencies.Percentile(99) / 1000;
  figures.Posts = posts;
  // Reading the count after the join means it includes the signing that finished after the time
  // ran out.
  figures.Signings = signings;
  return figures;
}

int Main(const bench::TArguments& arguments) {
  const stdfs::path program = arguments.Required("program");
  const double seconds = static_cast<double>(arguments.Number("seconds", 15));
  const int pages = static_cast<int>(arguments.Number("pages", 20));
  const int runs = static_cast<int>(arguments.Number("runs", 1));

  test::TTempFolder work;
  test::TTempFolder app;
  // The certificate is made in the work folder. Its PKCS#12 file, password and public key are then
  // copied into the service's folder under the names the service is started with.
  const test::TTestCertificate keys = test::MakeTestCertificate(work.Path(), "bench");
  test::WriteFile(app / "scrivana.pfx", test::ReadFile(keys.Pkcs12));
  test::WriteFile(app / "certificate.pass", keys.Password + "\n");
  test::WriteFile(app / "scrivana.pub.pem", test::ReadFile(keys.PublicKeyPem));
  stdfs::create_directories(app / "exchange/FormDefs");
  stdfs::copy_file(stdfs::path(SCRIVANA_SOURCE_DIR) / "demo/exchange/FormDefs" /
                       (std::string(KFormId) + ".xml"),
                   app / "exchange/FormDefs" / (std::string(KFormId) + ".xml"));
  // The configuration line points the service at the password file written above.
  bench::TBenchService service(program, app.Path(), "CertificatePasswordFile=certificate.pass\r\n");
  service.Start();

  // Both sessions get the same letter bytes, so the only difference between them is the signing.
  const std::string letter = test::LetterPdf(pages);
  const std::string signBody = SignBody();
  {
    // The setup client sits in its own scope, so its connection is closed before any measurement.
    bench::TServiceClient client(service.Port());
    PrepareSession(client, 0, letter);
    PrepareSession(client, 1, letter);
    // Three signings on tablet 1 before timing start, so costs paid on the first signings fall
    // outside the figures.
    for (int i = 0; i < 3; ++i)
      client.Send("warm-up", "POST", "/scrivana/signPDF/" + Guid(1) + "/0/letter", signBody, 200);
  }

  std::printf("PutData while the session's tablet signs a %d-page letter of %zu KB in a loop, "
              "%.0f s per figure\n",
              pages, letter.size() / 1024, seconds);
  std::printf("  %-22s | %8s %8s | %6s | %8s\n", "session", "p50 ms", "p99 ms", "posts",
              "signings");
  double idleP99 = 0;
  double busyP99 = 0;
  for (int run = 0; run < runs; ++run) {
    // Each run measures the idle session and then the signing session, back to back for the same
    // time.
    const TFigures idle = Measure(service.Port(), 0, false, seconds, signBody);
    const TFigures busy = Measure(service.Port(), 1, true, seconds, signBody);
    std::printf("  %-22s | %8.2f %8.2f | %6lld | %8s\n", "idle", idle.P50, idle.P99, idle.Posts,
                "-");
    std::printf("  %-22s | %8.2f %8.2f | %6lld | %8lld\n", "its tablet signing", busy.P50, busy.P99,
                busy.Posts, busy.Signings);
    // Adding p99/runs each run yields the mean. For example, 1.2, 1.5 and 1.8 over 3 runs give
    // 1.5.
    idleP99 += idle.P99 / runs;
    busyP99 += busy.P99 / runs;
  }
  std::printf("PutData p99 while signing / idle: %.2f (goal at most 2)\n", busyP99 / idleP99);
  service.Stop(SIGTERM);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  return scrivana::bench::RunMain("signing_putdata_bench", argc, argv, Main);
}
