// How the store scales with the number of stored sessions: PutData latency with 10, 1,000 and
// 10,000 sessions of three patients with form data each, start-up time, resident memory after
// start and at its peak; then the memory table: resident memory per stored session against the
// session's JSON in the store file, and start-up time (wall clock and processor) at the largest
// size. With --baseline, an earlier build of the service is measured in the same run, the two
// taking turns, and the goals that are relative to it are checked: start-up at most half of it,
// PutData no slower.
//
//   store_scale_bench --program PATH [--baseline PATH] [--sizes 10,1000,10000] [--puts 200]
//                     [--seconds 10] [--runs 3] [--form-defs DIR]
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

// prefix + number, written so that g++ 12 does not take `"text" + std::to_string(n)` for an
// overlapping copy (a known false -Wrestrict warning of that compiler).
std::string Numbered(std::string_view prefix, int number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

json Patient(int index) {
  return {{"ClassName", "TExactPatientDetailsUK"},
          {"Id", Numbered("P", index)},
          {"firstName", Numbered("Sam", index)},
          {"lastName", "Scale"},
          {"dob", Numbered("1975-06-1", index)},
          {"Title", "Ms"},
          {"homeAddress", {"3 Park Row", "Leeds"}},
          {"homePostCode", "LS1 5AB"},
          {"homePhone", "0113 496 0000"},
          {"email", "sam.scale@example.org"},
          {"NhsNumber", Numbered("401023213", index)}};
}

json FormData(int serial) {
  return {{"GPName", Numbered("Dr Example, 4 Surgery Lane, Leeds ", serial)},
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
  // The template service stopped cleanly, so its file holds everything; without the journal
  // beside it, an earlier build that reads another journal format can open the store too.
  stdfs::remove(app / "scrivana.json.journal");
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
  double StartCpuMs = 0;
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
  figures.StartCpuMs = bench::CpuTime(service.Pid()).count();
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

std::string Cell(const TSpread& s) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", s.Median, s.Min, s.Max);
  return text;
}

const char* Verdict(bool met) {
  return met ? "met" : "NOT met";
}

// One program's figures at one store size, one value per run.
struct TRuns {
  std::vector<double> P50, P99, Start, StartCpu, Rss, Peak;

  void Add(const TFigures& figures) {
    P50.push_back(figures.P50Ms);
    P99.push_back(figures.P99Ms);
    Start.push_back(figures.StartMs);
    StartCpu.push_back(figures.StartCpuMs);
    Rss.push_back(figures.RssAfterStartMb);
    Peak.push_back(figures.PeakRssMb);
  }
};

struct TBuild {
  std::string Label;
  std::string Program;
  std::vector<TRuns> BySize; // in the order of the sizes
};

int Main(const bench::TArguments& arguments) {
  const std::string program = arguments.Required("program");
  const std::string baseline = arguments.Text("baseline");
  const std::vector<long long> sizes = arguments.NumberList("sizes", "10,1000,10000");
  const long long puts = arguments.Number("puts", 200);
  const auto limit = std::chrono::seconds(arguments.Number("seconds", 10));
  const long long runs = std::max(1LL, arguments.Number("runs", 3));
  const stdfs::path formDefs =
      arguments.Text("form-defs", SCRIVANA_SOURCE_DIR "/demo/exchange/FormDefs");

  std::vector<TBuild> builds;
  if (!baseline.empty())
    builds.push_back({"baseline", baseline, {}});
  builds.push_back({"this build", program, {}});

  test::TTempFolder work;
  const stdfs::path templateApp = work / "template";
  stdfs::create_directories(templateApp / "exchange/FormDefs");
  stdfs::copy_file(formDefs / (std::string(KFormId) + ".xml"),
                   templateApp / ("exchange/FormDefs/" + std::string(KFormId) + ".xml"));
  MakeTemplate(program, templateApp);

  std::printf("Store scale: PutData one call after another on one connection (up to %lld calls "
              "or %llds per run), %lld run(s) per size%s; median [min-max]\n",
              puts, static_cast<long long>(limit.count()), runs,
              baseline.empty() ? "" : ", the two builds taking turns");
  std::printf("%-10s | %-9s | %9s | %-25s | %-25s | %-27s | %-10s | %-10s\n", "build", "sessions",
              "file MB", "PutData p50 ms", "PutData p99 ms", "start-up ms", "RSS MB",
              "peak RSS MB");
  std::vector<double> fileBytes;
  for (const long long size : sizes) {
    const stdfs::path app = work / ("store-" + std::to_string(size));
    MakeStore(templateApp, app, size);
    fileBytes.push_back(static_cast<double>(stdfs::file_size(app / "scrivana.json")));
    for (TBuild& build : builds)
      build.BySize.emplace_back();
    for (long long run = 0; run < runs; ++run)
      for (TBuild& build : builds)
        build.BySize.back().Add(Measure(build.Program, app, puts, limit));
    for (const TBuild& build : builds) {
      const TRuns& figures = build.BySize.back();
      std::printf("%-10s | %-9lld | %9.1f | %-25s | %-25s | %-27s | %-10.1f | %-10.1f\n",
                  build.Label.c_str(), size, fileBytes.back() / 1048576.0,
                  Cell(Spread(figures.P50)).c_str(), Cell(Spread(figures.P99)).c_str(),
                  Cell(Spread(figures.Start)).c_str(), Spread(figures.Rss).Median,
                  Spread(figures.Peak).Median);
    }
    std::fflush(stdout);
    stdfs::remove_all(app);
  }

  const TBuild& current = builds.back();
  if (sizes.size() > 1) {
    const double first = Spread(current.BySize.front().P50).Median;
    const double ratio = first > 0 ? Spread(current.BySize.back().P50).Median / first : 0;
    std::printf("PutData p50 at %lld / at %lld: %.2f (goal: at most 1.5) %s\n", sizes.back(),
                sizes.front(), ratio, Verdict(ratio <= 1.5));
  }
  if (!baseline.empty()) {
    std::printf("PutData p50 of this build / the baseline's, same run:");
    bool noWorse = true;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const TSpread before = Spread(builds.front().BySize[i].P50);
      const double now = Spread(current.BySize[i].P50).Median;
      // A disk's sync time varies from run to run: within the baseline's own runs is no worse.
      noWorse = noWorse && (now <= before.Median || now <= before.Max);
      std::printf(" %.2f at %lld%s", now / before.Median, sizes[i],
                  i + 1 < sizes.size() ? "," : "");
    }
    std::printf(" (goal: no worse: at most 1, or within the baseline's runs) %s\n",
                Verdict(noWorse));
  }
  if (sizes.size() < 2)
    return 0;

  // Memory: what one more stored session costs, from the smallest store to the largest.
  const double sessions = static_cast<double>(sizes.back() - sizes.front());
  const double jsonPerSession = (fileBytes.back() - fileBytes.front()) / sessions;
  std::printf("\nStore memory: resident memory per stored session (from %lld to %lld sessions) "
              "against the session's JSON in the store file; start-up at %lld sessions; "
              "medians\n",
              sizes.front(), sizes.back(), sizes.back());
  std::printf("%-10s | %14s | %13s | %-22s | %11s | %15s | %-34s\n", "build", "JSON B/session",
              "RSS B/session", "RSS/JSON (goal <= 3)", "start-up ms", "start-up CPU ms",
              "start-up / baseline (goal <= 0.5)");
  const auto median = [](const std::vector<double>& values) { return Spread(values).Median; };
  double baselineStart = 0, baselineCpu = 0;
  for (const TBuild& build : builds) {
    const double rssPerSession =
        (median(build.BySize.back().Rss) - median(build.BySize.front().Rss)) * 1048576.0 / sessions;
    const double ratio = rssPerSession / jsonPerSession;
    const double start = median(build.BySize.back().Start);
    const double cpu = median(build.BySize.back().StartCpu);
    char versus[64] = "-";
    if (&build == &builds.front() && builds.size() > 1) {
      baselineStart = start;
      baselineCpu = cpu;
    } else if (baselineStart > 0) {
      std::snprintf(versus, sizeof versus, "%.2f (CPU %.2f) %s", start / baselineStart,
                    baselineCpu > 0 ? cpu / baselineCpu : 0.0,
                    Verdict(start <= 0.5 * baselineStart));
    }
    char ratioText[32];
    std::snprintf(ratioText, sizeof ratioText, "%.2f %s", ratio, Verdict(ratio <= 3));
    std::printf("%-10s | %14.0f | %13.0f | %-22s | %11.0f | %15.0f | %-34s\n", build.Label.c_str(),
                jsonPerSession, rssPerSession, ratioText, start, cpu, versus);
  }
  if (baseline.empty())
    std::printf(
        "(start-up against an earlier build: --baseline PROGRAM, BASELINE= in bench/run.sh)\n");
  const double rssRatio = (median(current.BySize.back().Rss) - median(current.BySize.front().Rss)) *
                          1048576.0 / sessions / jsonPerSession;
  std::printf("Memory per stored session: %.2f times its JSON (goal: at most 3) %s\n", rssRatio,
              Verdict(rssRatio <= 3));
  if (baselineStart > 0) {
    const double ratio = median(current.BySize.back().Start) / baselineStart;
    std::printf("Start-up at %lld sessions: %.2f times the baseline's (goal: at most 0.5) %s\n",
                sizes.back(), ratio, Verdict(ratio <= 0.5));
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  return bench::RunMain("store_scale_bench", argc, argv, Main);
}
