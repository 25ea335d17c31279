// How the store scales with the number of stored sessions: PutData latency with 10, 1,000 and
// 10,000 sessions of three patients with form data each, start-up time, resident memory after
// start and at its peak, and memory per stored session.
//
//   store_scale_bench --program PATH [--sizes 10,1000,10000] [--puts 200] [--seconds 10]
//                     [--runs 3] [--form-defs DIR]
//
// One real session is made through the services (device bound, a template form given to each
// patient, form data posted for each); its store record is then copied into the store file, with
// new IDs and SIDs and no device, until the file holds the wanted number. Making thousands of
// sessions through the services would take longer than the measurement itself. PutData is then
// timed, one call after another on one connection, against the real session.
#include "common/bench_service.h"
#include "common/service_client.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <signal.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace scrivana;
using nlohmann::json;
namespace stdfs = std::filesystem;

constexpr std::string_view KFormId = "MedicalHistory";
constexpr std::string_view KDeviceGuid = "{5C0FFEE0-0000-4000-8000-00000000BEEF}";

json Patient(int index) {
  return {{"ClassName", "TExactPatientDetailsUK"},
          {"Id", "P" + std::to_string(index)},
          {"firstName", "Sam" + std::to_string(index)},
          {"lastName", "Scale"},
          {"dob", "1975-06-1" + std::to_string(index)},
          {"Title", "Ms"},
          {"homeAddress", {"3 Park Row", "Leeds"}},
          {"homePostCode", "LS1 5AB"},
          {"homePhone", "0113 496 0000"},
          {"email", "sam.scale@example.org"},
          {"NhsNumber", "401023213" + std::to_string(index)}};
}

json FormData(int serial) {
  return {{"GPName", "Dr Example, 4 Surgery Lane, Leeds " + std::to_string(serial)},
          {"UnderDoctorCare", "false"},
          {"HeartCondition", "false"},
          {"Diabetes", serial % 2 ? "true" : "false"},
          {"Asthma", "false"},
          {"TakingMedicines", "true"},
          {"MedicineList", "Ibuprofen 200 mg as needed"},
          {"Smoker", "false"},
          {"CigarettesPerDay", "0"},
          {"AlcoholUnitsPerWeek", "6"},
          {"Weight", "64.5"},
          {"InformationCorrect", "true"}};
}

void Expect(bool condition, const std::string& what, const json& result) {
  if (!condition)
    throw bench::ECallFailed(what + ": unexpected result " + result.dump().substr(0, 300));
}

// Makes the real session and leaves the stopped service's folder in app.
void MakeTemplate(const std::string& program, const stdfs::path& app) {
  bench::TBenchService service(program, app);
  service.Start();
  bench::TServiceClient client(service.Port());
  client.Send("register", "POST", "/scrivana/device",
              json{{"GUID", KDeviceGuid}, {"name", "Scale tablet"}}.dump(), 201);
  const json site = {{"Provider", "Dr Scale"},
                     {"PracticeName", "Scale Dental"},
                     {"PracticeAddress", {"9 Wharf Street", "Leeds"}},
                     {"NHSLocation", "Q34"},
                     {"Date", "2026-12-16"}};
  json result =
      client.Call("create", "SessionManager.create", {site, {Patient(0), Patient(1), Patient(2)}});
  const auto sid = result.at(0).get<unsigned long long>();
  const json form = {{"docType", 0},
                     {"id", KFormId},
                     {"displayName", "Medical history"},
                     {"mediaType", "application/xml"},
                     {"isBuiltIn", false}};
  for (int patient = 0; patient < 3; ++patient) {
    result = client.Call("addForm", "ContentManager.AddForm", {sid, patient, form, json::object()});
    Expect(result.empty(), "AddForm", result);
  }
  result = client.Call("bind", "SessionManager.BindDevice", {sid, KDeviceGuid});
  Expect(result == json::array({true}), "BindDevice", result);
  for (int patient = 0; patient < 3; ++patient) {
    result = client.Call("putData", "SessionManager.PutData",
                         {KDeviceGuid, patient, KFormId, FormData(patient)});
    Expect(result == json::array({json::array()}), "PutData", result);
  }
  const auto exit = service.Stop(SIGTERM);
  if (!exit || exit->Code != 0)
    throw std::runtime_error("the template service did not stop cleanly: " + service.Stderr());
}

std::string ReadText(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies the template folder and fills its store up to `sessions` sessions.
void MakeStore(const stdfs::path& templateApp, const stdfs::path& app, long long sessions) {
  stdfs::copy(templateApp, app, stdfs::copy_options::recursive);
  const json store = json::parse(ReadText(templateApp / "scrivana.json"));
  const json& devices = store.at(0).at("Device");
  const json& real = store.at(1).at("ContentSession").at(0);
  const long long realId = real.at("ID").get<long long>();

  std::ofstream out(app / "scrivana.json", std::ios::binary | std::ios::trunc);
  out << "[\n{\"Device\":" << devices.dump() << "},\n{\"ContentSession\":[\n" << real.dump();
  json copy = real;
  copy["Device"] = 0;
  for (long long n = 1; n < sessions; ++n) {
    copy["ID"] = realId + n;
    copy["SID"] = 0x40000000LL + n;
    out << ",\n" << copy.dump();
  }
  out << "]}\n]\n";
  if (!out)
    throw std::runtime_error("cannot write the store file in " + app.string());
}

struct TFigures {
  double StartMs = 0;
  double P50Ms = 0;
  double P99Ms = 0;
  double RssAfterStartMb = 0;
  double PeakRssMb = 0;
};

TFigures Measure(const std::string& program, const stdfs::path& app, long long puts,
                 std::chrono::seconds limit) {
  bench::TBenchService service(program, app);
  service.Start();
  TFigures figures;
  figures.StartMs = service.StartTime().count();
  figures.RssAfterStartMb = bench::ResidentBytes(service.Pid()) / 1048576.0;
  {
    bench::TServiceClient client(service.Port());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (long long n = 0; n < puts && std::chrono::steady_clock::now() < deadline; ++n) {
      const json result = client.Call("putData", "SessionManager.PutData",
                                      {KDeviceGuid, n % 3, KFormId, FormData(static_cast<int>(n))});
      Expect(result == json::array({json::array()}), "PutData", result);
    }
    auto& latencies = client.Latencies()["putData"];
    figures.P50Ms = latencies.Percentile(50) / 1000;
    figures.P99Ms = latencies.Percentile(99) / 1000;
  }
  figures.PeakRssMb = bench::PeakResidentBytes(service.Pid()) / 1048576.0;
  const auto exit = service.Stop(SIGTERM);
  if (!exit || exit->Code != 0)
    throw std::runtime_error("the service did not stop cleanly: " + service.Stderr());
  return figures;
}

struct TSpread {
  double Median = 0, Min = 0, Max = 0;
};

TSpread Spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

int Main(const bench::TArguments& arguments) {
  const std::string program = arguments.Required("program");
  const std::vector<long long> sizes = arguments.NumberList("sizes", "10,1000,10000");
  const long long puts = arguments.Number("puts", 200);
  const auto limit = std::chrono::seconds(arguments.Number("seconds", 10));
  const long long runs = std::max(1LL, arguments.Number("runs", 3));
  const stdfs::path formDefs =
      arguments.Text("form-defs", SCRIVANA_SOURCE_DIR "/demo/exchange/FormDefs");

  test::TTempFolder work;
  const stdfs::path templateApp = work / "template";
  stdfs::create_directories(templateApp / "exchange/FormDefs");
  stdfs::copy_file(formDefs / (std::string(KFormId) + ".xml"),
                   templateApp / ("exchange/FormDefs/" + std::string(KFormId) + ".xml"));
  MakeTemplate(program, templateApp);

  std::printf("Store scale: PutData one call after another on one connection (up to %lld calls "
              "or %llds per run), %lld run(s) per size; median [min-max]\n",
              puts, static_cast<long long>(limit.count()), runs);
  std::printf("%-9s | %9s | %-25s | %-25s | %-25s | %-10s | %-10s\n", "sessions", "file MB",
              "PutData p50 ms", "PutData p99 ms", "start-up ms", "RSS MB", "peak RSS MB");
  double firstP50 = 0, firstRss = 0, lastP50 = 0;
  long long firstSize = 0;
  for (const long long size : sizes) {
    const stdfs::path app = work / ("store-" + std::to_string(size));
    MakeStore(templateApp, app, size);
    const double fileMb = stdfs::file_size(app / "scrivana.json") / 1048576.0;
    std::vector<double> p50, p99, start, rss, peak;
    for (long long run = 0; run < runs; ++run) {
      const TFigures figures = Measure(program, app, puts, limit);
      p50.push_back(figures.P50Ms);
      p99.push_back(figures.P99Ms);
      start.push_back(figures.StartMs);
      rss.push_back(figures.RssAfterStartMb);
      peak.push_back(figures.PeakRssMb);
    }
    const auto cell = [](const TSpread& s) {
      char text[64];
      std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", s.Median, s.Min, s.Max);
      return std::string(text);
    };
    const TSpread p50Spread = Spread(p50);
    const TSpread rssSpread = Spread(rss);
    std::printf("%-9lld | %9.1f | %-25s | %-25s | %-25s | %-10.1f | %-10.1f\n", size, fileMb,
                cell(p50Spread).c_str(), cell(Spread(p99)).c_str(), cell(Spread(start)).c_str(),
                rssSpread.Median, Spread(peak).Median);
    std::fflush(stdout);
    if (firstSize == 0) {
      firstSize = size;
      firstP50 = p50Spread.Median;
      firstRss = rssSpread.Median;
    } else {
      std::printf("%-9s   memory per stored session over %lld: %.0f bytes\n", "", firstSize,
                  (rssSpread.Median - firstRss) * 1048576.0 /
                      static_cast<double>(size - firstSize));
    }
    lastP50 = p50Spread.Median;
    stdfs::remove_all(app);
  }
  if (sizes.size() > 1 && firstP50 > 0) {
    const double ratio = lastP50 / firstP50;
    std::printf("PutData p50 at %lld / at %lld: %.2f (goal: at most 1.5) %s\n", sizes.back(),
                firstSize, ratio, ratio <= 1.5 ? "met" : "NOT met");
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  return bench::RunMain("store_scale_bench", argc, argv, Main);
}
