// The life of a session as many clinics play it at once, each on its own keep-alive connection:
// register and pair a tablet, create a session with three patients, upload a PDF, attach a
// template form, an FP17 form and the PDF, bind, post form data ten times, read the data back,
// unbind, delete the session and the tablet. Prints sessions completed per second per number of
// clinics (median, min and max of the runs) and p50/p99 of every call kind; every answer that
// is not the expected one counts as an error and makes the exit status 1.
//
//   lifecycle_bench --program PATH [--clinics 1,8,32] [--seconds 10] [--runs 3] [--pdf-kb 200]
//                   [--form-defs DIR] [--database-url URL [--instances N]]
//
// With --database-url the service keeps its records in that PostgreSQL database (Store=postgresql)
// and --instances (default 1) instances run on it, sharing one application folder's files (the
// others' sessions folder is a link to the first's); the clinics are dealt out over them in turn.
//
// Soak mode (--soak-minutes M, or --soak-seconds S) plays one number of clinics (the first of
// --clinics) for M minutes, samples the service's resident memory every 10 s and fails on any error
// answer, on growth of more than 10% between the end of the second minute and the end, or on files
// left behind by deleted sessions.
#include "common/bench_service.h"
#include "common/service_client.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scrivana;
using bench::ECallFailed;
using nlohmann::json;
namespace stdfs = std::filesystem;

constexpr int KPostsPerSession = 10;
constexpr std::string_view KTemplateFormId = "MedicalHistory";
constexpr std::string_view KDocumentId = "TreatmentConsent";

const std::vector<std::string> KCallKinds = {
    "register", "pair",    "create",  "upload", "addForm", "addFP17",   "addPDF",
    "bind",     "putData", "getData", "unbind", "delete",  "unregister"};

struct TSettings {
  std::vector<std::uint16_t> Ports; // clinic c plays against Ports[c % Ports.size()]
  unsigned RunTag = 0;
  std::string Pdf;
};

// What all clinics of one run share.
struct TRunState {
  std::atomic<bool> Stop{false};
  std::atomic<long long> Sessions{0};
  std::atomic<long long> Errors{0};
  std::mutex Lock;
  std::vector<std::string> ErrorSamples;
  std::map<std::string, bench::TLatencies> Latencies;

  void Failed(const std::string& message) {
    ++Errors;
    std::lock_guard lock(Lock);
    if (ErrorSamples.size() < 5)
      ErrorSamples.push_back(message);
  }
};

json Patient(int clinic, int index) {
  // Appended, not summed: g++ 12 falsely warns (-Wrestrict) on "x" + std::string in Release.
  std::string id = "P";
  id += std::to_string(clinic);
  id += '-';
  id += std::to_string(index);
  return {{"ClassName", "TExactPatientDetailsUK"},
          {"Id", id},
          {"firstName", "Alex" + std::to_string(index)},
          {"lastName", "Bench"},
          {"dob", "1980-04-0" + std::to_string(index + 1)},
          {"Title", "Mx"},
          {"homeAddress", {"1 High Street", "Leeds"}},
          {"homePostCode", "LS1 1AA"},
          {"NhsNumber", "943476591" + std::to_string(index)}};
}

void Expect(bool condition, const std::string& kind, const json& result) {
  if (!condition)
    throw ECallFailed(kind + ": unexpected result " + result.dump().substr(0, 300));
}

// One whole session life; throws ECallFailed at the first unexpected answer.
void PlaySession(bench::TServiceClient& client, const TSettings& settings, int clinic,
                 long long serial) {
  char guid[40];
  std::snprintf(guid, sizeof guid, "{%08X-%04X-4000-8000-%012llX}", settings.RunTag,
                clinic & 0xFFFF, serial);
  const std::uint32_t pass = 100000 + static_cast<std::uint32_t>(serial % 800000);
  const std::string instance = "bench-instance-" + std::string(guid + 1, 8) + "-" +
                               std::to_string(clinic) + "-" + std::to_string(serial);

  const auto registered = client.Send(
      "register", "POST", "/scrivana/device",
      json{{"GUID", guid}, {"name", "Clinic tablet"}, {"pairingPass", pass}}.dump(), 201);
  const json device = json::parse(registered.Body, nullptr, false);
  Expect(device.is_object() && device.contains("ID"), "register", device);
  const long long deviceStoreId = device["ID"].get<long long>();

  json result = client.Call("pair", "DeviceManager.Pair", {guid, pass, instance});
  Expect(result == json::array({true}), "pair", result);

  const json site = {{"Provider", "Dr Bench"},
                     {"PracticeName", "Bench Dental " + std::to_string(clinic)},
                     {"PracticeAddress", {"2 Market Street", "Leeds"}},
                     {"NHSLocation", "Q12"},
                     {"Date", "2026-12-16"}};
  result = client.Call("create", "SessionManager.create",
                       {site, {Patient(clinic, 0), Patient(clinic, 1), Patient(clinic, 2)}});
  Expect(result.size() == 1 && result[0].is_number_unsigned() && result[0] != 0, "create", result);
  const unsigned long long sid = result[0].get<unsigned long long>();

  client.Send("upload", "PUT",
              "/scrivana/contentFile/" + std::to_string(sid) + "/0/" + std::string(KDocumentId),
              settings.Pdf, 201);

  const json templateForm = {{"docType", 0},
                             {"id", KTemplateFormId},
                             {"displayName", "Medical history"},
                             {"mediaType", "application/xml"},
                             {"isBuiltIn", false}};
  result = client.Call("addForm", "ContentManager.AddForm", {sid, 0, templateForm, json::object()});
  Expect(result.empty(), "addForm", result);
  const json fp17 = {{"docType", 0},
                     {"id", "FP17"},
                     {"displayName", "FP17 claim"},
                     {"mediaType", "application/pdf"},
                     {"isBuiltIn", true}};
  result = client.Call("addFP17", "ContentManager.AddForm", {sid, 0, fp17, json::object()});
  Expect(result.empty(), "addFP17", result);
  const json document = {{"docType", 1},
                         {"id", KDocumentId},
                         {"displayName", "Treatment consent"},
                         {"mediaType", "application/pdf"},
                         {"SignatureBoxes",
                          {{{"page", 1},
                            {"left", 50},
                            {"top", 700},
                            {"width", 200},
                            {"height", 60},
                            {"title", "Patient"},
                            {"required", true}}}},
                         {"Signed", false}};
  result = client.Call("addPDF", "ContentManager.AddPDFToSign", {sid, 0, document});
  Expect(result.empty(), "addPDF", result);

  result = client.Call("bind", "SessionManager.BindDevice", {sid, guid});
  Expect(result == json::array({true}), "bind", result);

  std::string lastGp;
  for (int post = 0; post < KPostsPerSession; ++post) {
    lastGp = "Dr Example " + std::to_string(serial) + "/" + std::to_string(post);
    const json data = {{"GPName", lastGp},
                       {"Diabetes", post % 2 ? "true" : "false"},
                       {"CigarettesPerDay", std::to_string(post)},
                       {"Weight", "72.5"}};
    result = client.Call("putData", "SessionManager.PutData", {guid, 0, KTemplateFormId, data});
    Expect(result == json::array({json::array()}), "putData", result);
  }

  result = client.Call("getData", "SessionManager.GetData", {sid});
  Expect(result.size() == 1 && result[0].is_array() && result[0].size() == 3, "getData", result);
  // The last posted value must be what the session holds: nothing lost in between.
  Expect(result[0][0].dump().find(lastGp) != std::string::npos, "getData", result[0][0]);

  result = client.Call("unbind", "SessionManager.UnBindDevice", {guid});
  Expect(result == json::array({true}), "unbind", result);
  result = client.Call("delete", "SessionManager.delete", {sid});
  Expect(result == json::array({true}), "delete", result);
  client.Send("unregister", "DELETE", "/scrivana/device/" + std::to_string(deviceStoreId), "", 200);
}

void PlayClinic(const TSettings& settings, TRunState& state, int clinic) {
  // Serials count across runs, so that a tablet left behind by a failed session never shares
  // its GUID with a later one.
  static std::atomic<long long> nextSerial{1};
  bench::TServiceClient client(
      settings.Ports[static_cast<std::size_t>(clinic) % settings.Ports.size()]);
  while (!state.Stop) {
    const long long serial = nextSerial++;
    try {
      PlaySession(client, settings, clinic, serial);
      ++state.Sessions;
    } catch (const std::exception& e) {
      state.Failed(e.what());
      if (state.Errors > 1000)
        break;
    }
  }
  std::lock_guard lock(state.Lock);
  for (auto& [kind, values] : client.Latencies())
    state.Latencies[kind].Merge(values);
}

struct TRunFigures {
  double SessionsPerSecond = 0;
  long long Errors = 0;
};

// Plays the clinics for the duration; onTick runs about every second on the calling thread.
template <class TTick>
TRunFigures Run(const TSettings& settings, int clinics, std::chrono::seconds duration,
                std::map<std::string, bench::TLatencies>& latencies,
                std::vector<std::string>& errorSamples, TTick onTick) {
  TRunState state;
  std::vector<std::thread> threads;
  const auto started = std::chrono::steady_clock::now();
  for (int c = 0; c < clinics; ++c)
    threads.emplace_back([&, c] { PlayClinic(settings, state, c); });
  const auto deadline = started + duration;
  while (std::chrono::steady_clock::now() < deadline && state.Errors <= 1000) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::seconds(1), deadline - std::chrono::steady_clock::now()));
    onTick();
  }
  state.Stop = true;
  for (auto& thread : threads)
    thread.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  for (auto& [kind, values] : state.Latencies)
    latencies[kind].Merge(values);
  errorSamples.insert(errorSamples.end(), state.ErrorSamples.begin(), state.ErrorSamples.end());
  return {static_cast<double>(state.Sessions) / elapsed.count(), state.Errors.load()};
}

std::string Millis(double micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", micros / 1000.0);
  return text;
}

// Files and folders of sessions and devices still on disk once every session was deleted.
std::vector<std::string> Leftovers(const stdfs::path& app) {
  std::vector<std::string> found;
  for (const stdfs::path& folder : {app / "sessions", app / "publication"}) {
    std::error_code ec;
    if (!stdfs::exists(folder, ec))
      continue;
    for (auto it = stdfs::recursive_directory_iterator(folder, ec);
         it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec)
        break;
      // Empty device folders may stay: a tablet's folder is kept for its next binding.
      if (it->is_regular_file() || folder.filename() == "sessions")
        found.push_back(stdfs::relative(it->path(), app).string());
    }
  }
  return found;
}

int Bench(const bench::TArguments& arguments, bench::TBenchService& service, TSettings& settings) {
  const std::vector<long long> counts = arguments.NumberList("clinics", "1,8,32");
  const std::vector<int> clinicCounts(counts.begin(), counts.end());
  const auto seconds = std::chrono::seconds(arguments.Number("seconds", 10));
  const long long runs = std::max(1LL, arguments.Number("runs", 3));

  long long totalErrors = 0;
  std::vector<std::string> errorSamples;
  std::map<int, std::map<std::string, bench::TLatencies>> latencies;
  std::printf("Session life cycle: %lld run(s) of %llds per number of clinics, %zu KB PDF, %d "
              "PutData per session\n",
              runs, static_cast<long long>(seconds.count()), settings.Pdf.size() / 1024,
              KPostsPerSession);
  std::printf("%-8s | %12s %10s %10s | %7s\n", "clinics", "sessions/s", "min", "max", "errors");
  for (const int clinics : clinicCounts) {
    std::vector<double> rates;
    long long errors = 0;
    for (long long run = 0; run < runs; ++run) {
      const TRunFigures figures =
          Run(settings, clinics, seconds, latencies[clinics], errorSamples, [] {});
      rates.push_back(figures.SessionsPerSecond);
      errors += figures.Errors;
    }
    std::sort(rates.begin(), rates.end());
    std::printf("%-8d | %12.1f %10.1f %10.1f | %7lld\n", clinics, rates[rates.size() / 2],
                rates.front(), rates.back(), errors);
    std::fflush(stdout);
    totalErrors += errors;
  }

  std::printf("\nLatency per call kind in ms, p50 / p99 (all runs)\n%-11s", "call");
  for (const int clinics : clinicCounts)
    std::printf(" | %8d clinics", clinics);
  std::printf("\n");
  for (const std::string& kind : KCallKinds) {
    std::printf("%-11s", kind.c_str());
    for (const int clinics : clinicCounts) {
      auto& values = latencies[clinics][kind];
      std::printf(" | %8s %7s", Millis(values.Percentile(50)).c_str(),
                  Millis(values.Percentile(99)).c_str());
    }
    std::printf("\n");
  }
  for (const auto& sample : errorSamples)
    std::printf("error: %s\n", sample.c_str());
  std::printf("errors: %lld\n", totalErrors);
  return totalErrors == 0 ? 0 : 1;
}

int Soak(const bench::TArguments& arguments, bench::TBenchService& service, TSettings& settings) {
  const int clinics = static_cast<int>(arguments.NumberList("clinics", "32").front());
  const long long minutes = arguments.Number("soak-minutes", 10);
  // Seconds instead of minutes, for checking the soak itself quickly.
  const auto duration = std::chrono::seconds(arguments.Number("soak-seconds", minutes * 60));
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t rssAtTwoMinutes = 0;
  std::uint64_t lastRss = 0;
  auto nextSample = started;
  std::map<std::string, bench::TLatencies> latencies;
  std::vector<std::string> errorSamples;

  std::printf("Soak: %d clinics for %lld s\n", clinics, static_cast<long long>(duration.count()));
  const TRunFigures figures = Run(settings, clinics, duration, latencies, errorSamples, [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextSample)
      return;
    nextSample = now + std::chrono::seconds(10);
    lastRss = bench::ResidentBytes(service.Pid());
    const std::chrono::duration<double> elapsed = now - started;
    // The baseline is taken once the second minute is over (or halfway through a short soak).
    const double baselineAt = std::min(120.0, duration.count() / 2.0);
    if (rssAtTwoMinutes == 0 && elapsed.count() >= baselineAt)
      rssAtTwoMinutes = lastRss;
    std::printf("  %6.0fs  RSS %7.1f MB\n", elapsed.count(), lastRss / 1048576.0);
    std::fflush(stdout);
  });
  lastRss = bench::ResidentBytes(service.Pid());

  const double growth =
      rssAtTwoMinutes ? (static_cast<double>(lastRss) / rssAtTwoMinutes - 1.0) * 100.0 : 0.0;
  const auto leftovers = Leftovers(service.AppFolder());
  for (const auto& sample : errorSamples)
    std::printf("error: %s\n", sample.c_str());
  for (std::size_t i = 0; i < leftovers.size() && i < 10; ++i)
    std::printf("left behind: %s\n", leftovers[i].c_str());
  std::printf("p50/p99 ms: putData %s/%s, create %s/%s, delete %s/%s\n",
              Millis(latencies["putData"].Percentile(50)).c_str(),
              Millis(latencies["putData"].Percentile(99)).c_str(),
              Millis(latencies["create"].Percentile(50)).c_str(),
              Millis(latencies["create"].Percentile(99)).c_str(),
              Millis(latencies["delete"].Percentile(50)).c_str(),
              Millis(latencies["delete"].Percentile(99)).c_str());
  const bool failed = figures.Errors != 0 || growth > 10.0 || !leftovers.empty();
  std::printf("soak %s: %.1f sessions/s, %lld errors, RSS %.1f MB after the baseline, %.1f MB at "
              "the end (%+.1f%%), %zu leftover files\n",
              failed ? "FAILED" : "passed", figures.SessionsPerSecond, figures.Errors,
              rssAtTwoMinutes / 1048576.0, lastRss / 1048576.0, growth, leftovers.size());
  return failed ? 1 : 0;
}

int Main(const bench::TArguments& arguments) {
  const std::string program = arguments.Required("program");
  const stdfs::path formDefs =
      arguments.Text("form-defs", SCRIVANA_SOURCE_DIR "/demo/exchange/FormDefs");
  test::TTempFolder app;
  stdfs::create_directories(app / "exchange/FormDefs");
  stdfs::copy_file(formDefs / (std::string(KTemplateFormId) + ".xml"),
                   app / ("exchange/FormDefs/" + std::string(KTemplateFormId) + ".xml"));

  const std::string databaseUrl = arguments.Text("database-url");
  const long long instances = databaseUrl.empty() ? 1 : arguments.Number("instances", 1);
  const std::string storeConfig =
      databaseUrl.empty() ? "" : "Store=postgresql\r\nDatabaseURL=" + databaseUrl + "\r\n";
  bench::TBenchService service(program, app.Path(), storeConfig);
  service.Start();
  TSettings settings;
  settings.Ports.push_back(service.Port());
  std::vector<std::unique_ptr<test::TTempFolder>> otherApps;
  std::vector<std::unique_ptr<bench::TBenchService>> others;
  for (long long i = 1; i < instances; ++i) {
    otherApps.push_back(std::make_unique<test::TTempFolder>());
    const test::TTempFolder& other = *otherApps.back();
    stdfs::create_directories(app / "sessions");
    stdfs::create_symlink(app / "sessions", other / "sessions");
    others.push_back(std::make_unique<bench::TBenchService>(
        program, other.Path(),
        storeConfig + "ExchangeFolder=" + (app / "exchange").string() +
            "\r\nPublicationFolder=" + (app / "publication").string() + "\r\n"));
    others.back()->Start();
    settings.Ports.push_back(others.back()->Port());
  }
  settings.RunTag = static_cast<unsigned>(std::random_device{}());
  settings.Pdf = bench::MakePdf(static_cast<std::size_t>(arguments.Number("pdf-kb", 200)) * 1024);

  const bool soak = arguments.Has("soak-minutes") || arguments.Has("soak-seconds");
  const int status =
      soak ? Soak(arguments, service, settings) : Bench(arguments, service, settings);
  for (auto& other : others)
    other->Stop(SIGTERM);
  const auto exit = service.Stop(SIGTERM);
  if (!exit || exit->Code != 0) {
    std::printf("the service did not stop cleanly: %s\n", service.Stderr().c_str());
    return 1;
  }
  return status;
}

} // namespace

int main(int argc, char** argv) {
  return bench::RunMain("lifecycle_bench", argc, argv, Main);
}
