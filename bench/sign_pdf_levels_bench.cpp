// Libraries: signing
// signPDF at each long-term level against signPDF at B-B in the same run: three services on the
// same machine, one signing at B-B, one at B-T and one at B-LTA against a loopback time-stamp
// server, OCSP responder and CRL started by the bench (tests/support/trust_services), called in
// turn so that the machine's other load falls on all of them alike. Each signs a three-page
// letter with one signature box.
//
//   sign_pdf_levels_bench --program PATH [--calls 40]
//
// Prints the p50 and p90 of each level and its ratio to B-B (goal for B-T: at most 1.3). Exits 1
// when a call fails or a document does not reach its level (every signed copy is read back:
// pdfsig says "Signature is Valid", and its bytes hold a /DSS and /DocTimeStamp at B-LTA only).
#include "common/bench_service.h"
#include "common/service_client.h"
#include "support/sample_pdf.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"
#include "support/trust_services.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <string>
#include <vector>

namespace {

using namespace scrivana;
using nlohmann::json;
namespace stdfs = std::filesystem;

const std::string KGuid = "{4B1D5E7A-0000-4000-8000-00000000AAAA}";
const std::string KBoundary = "----scrivana-levels-bench";

std::string Body() {
  json strokes = json::array();
  for (int i = 0; i < 120; ++i)
    strokes.push_back({{"mx", 10 + 4 * i},
                       {"my", 60 + (i % 7) * 5},
                       {"lx", 14 + 4 * i},
                       {"ly", 60 + ((i + 1) % 7) * 5}});
  const json boxes = json::array({{{"field", "Patient"},
                                   {"signature", strokes},
                                   {"position", {{"x", 30}, {"y", 120}}},
                                   {"page", "last"},
                                   {"size_pdf", {{"w", 60}, {"h", 20}}},
                                   {"size", {{"w", 600}, {"h", 200}}}}});
  return "--" + KBoundary + "\r\nContent-Disposition: form-data; name=\"signatures\"\r\n\r\n" +
         boxes.dump() + "\r\n--" + KBoundary + "--\r\n";
}

struct TLevel {
  std::string Name;
  std::string Settings;
  std::unique_ptr<test::TTempFolder> App;
  std::unique_ptr<bench::TBenchService> Service;
  std::unique_ptr<bench::TServiceClient> Client;
  json Sid;
};

int Main(const bench::TArguments& arguments) {
  const stdfs::path program = arguments.Required("program");
  const int calls = static_cast<int>(arguments.Number("calls", 40));

  test::TTempFolder work;
  test::TTrustServices trust(work.Path());
  const test::TTestCertificate dataKey = test::MakeTestCertificate(work.Path(), "data");
  const std::string tsa = "TimestampURL=" + trust.TsaUrl() + "\r\n";
  std::vector<TLevel> levels;
  levels.push_back({"B-B", ""});
  levels.push_back({"B-T", tsa});
  levels.push_back({"B-LTA", tsa + "EmbedValidationData=true\r\nArchiveTimestamp=true\r\n"});
  const std::string letter = test::LetterPdf(3);
  for (TLevel& level : levels) {
    level.App = std::make_unique<test::TTempFolder>();
    test::WriteFile(*level.App / "scrivana.pfx", test::ReadFile(trust.SignerPkcs12()));
    test::WriteFile(*level.App / "certificate.pass", trust.SignerPassword() + "\n");
    test::WriteFile(*level.App / "scrivana.pub.pem", test::ReadFile(dataKey.PublicKeyPem));
    level.Service = std::make_unique<bench::TBenchService>(
        program, level.App->Path(),
        level.Settings + "CertificatePasswordFile=certificate.pass\r\nAuditTrail=false\r\n");
    level.Service->Start();
    level.Client = std::make_unique<bench::TServiceClient>(level.Service->Port());
    bench::TServiceClient& client = *level.Client;
    client.Send("setup", "POST", "/scrivana/device",
                json{{"GUID", KGuid}, {"name", "Tablet"}}.dump(), 201);
    level.Sid = client.Call(
        "setup", "SessionManager.create",
        {{{"Provider", "Dr Grey"}},
         json::array({{{"ClassName", "TExactPatientDetailsUK"}, {"firstName", "Ann"}}})})[0];
    client.Send("setup", "PUT", "/scrivana/contentFile/" + level.Sid.dump() + "/0/letter", letter,
                201);
    client.Call("setup", "ContentManager.AddPDFToSign",
                {level.Sid,
                 0,
                 {{"ClassName", "TCPContentPDFToSign"},
                  {"id", "letter"},
                  {"displayName", "Letter"},
                  {"SignatureBoxes", json::array()}}});
    client.Call("setup", "SessionManager.BindDevice", {level.Sid, KGuid});
  }

  const std::string body = Body();
  const std::string target = "/scrivana/signPDF/" + KGuid + "/0/letter";
  for (int i = 0; i < 3; ++i)
    for (TLevel& level : levels)
      level.Client->Send("warm-up", "POST", target, body, 200);
  for (int i = 0; i < calls; ++i)
    for (TLevel& level : levels)
      level.Client->Send("sign", "POST", target, body, 200);

  int failures = 0;
  for (TLevel& level : levels) {
    const std::string signedPdf =
        level.Client
            ->Send("check", "POST", "/scrivana/SessionManager.GetSignedPDF",
                   json::array({level.Sid, 0, "letter"}).dump(), 200)
            .Body;
    test::WriteFile(work / (level.Name + ".pdf"), signedPdf);
    const std::string report = test::RunTool("pdfsig", {(work / (level.Name + ".pdf")).string()});
    const bool lta = level.Name == "B-LTA";
    if (report.find("Signature is Valid") == std::string::npos ||
        (signedPdf.find("/DSS") != std::string::npos) != lta ||
        (signedPdf.find("/DocTimeStamp") != std::string::npos) != lta ||
        (level.Name != "B-B") != (signedPdf.find("/ETSI.CAdES.detached") != std::string::npos &&
                                  signedPdf.size() > letter.size() + 24 * 1024)) {
      std::fprintf(stderr, "%s: the signed copy is not what the level makes\n%s",
                   level.Name.c_str(), report.c_str());
      ++failures;
    }
  }

  const double base = levels[0].Client->Latencies()["sign"].Percentile(50) / 1000;
  std::printf("signPDF by level, three pages, one box, loopback trust services: %d calls each, "
              "in turn, in ms\n",
              calls);
  std::printf("  %-6s | %8s %8s | %s\n", "level", "p50", "p90", "p50 vs B-B");
  for (TLevel& level : levels) {
    bench::TLatencies& latencies = level.Client->Latencies()["sign"];
    const double p50 = latencies.Percentile(50) / 1000;
    std::printf("  %-6s | %8.2f %8.2f | %.2f%s\n", level.Name.c_str(), p50,
                latencies.Percentile(90) / 1000, p50 / base,
                level.Name == "B-T" ? " (goal at most 1.3)" : "");
  }
  std::printf("  time-stamp requests %d, OCSP requests %d, CRL requests %d\n", trust.TsaRequests(),
              trust.OcspRequests(), trust.CrlRequests());
  for (TLevel& level : levels)
    level.Service->Stop(SIGTERM);
  return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  return scrivana::bench::RunMain("sign_pdf_levels_bench", argc, argv, Main);
}
