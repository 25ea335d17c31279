/*
 * Runs the service program as a child process for benchmarks and reads figures about any process
 * from /proc. TBenchService writes a config file holding a fresh loopback port into the
 * application folder, spawns the program, polls until that port listens and records how long this
 * took; Stop and the destructor end the child. ResidentBytes, PeakResidentBytes and CpuTime parse
 * the process's status and stat files. TArguments parses the "--name value" pairs that RunMain
 * hands to a bench's run function, and TLatencies collects timings and answers nearest-rank
 * percentiles from them.
 */
#include "common/bench_service.h"

#include "support/network.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace scrivana::bench {

TBenchService::TBenchService(std::filesystem::path program, std::filesystem::path appFolder,
                             std::string extraConfig)
    : FProgram(std::move(program)), FAppFolder(std::move(appFolder)),
      FExtraConfig(std::move(extraConfig)) {}

TBenchService::~TBenchService() {
  // A child still held here is killed outright, so it does not outlive the object.
  if (FChild) {
    FChild->Stop(SIGKILL);
  }
}

void TBenchService::Start(std::chrono::milliseconds timeout) {
  FChild.reset();
  FPort = test::FreeLoopbackPort();
  // The file is rewritten on each start with the new port, e.g. for port 40123 it ends
  // "Port=40123\r\nPublicationFolder=publication\r\nLogRequests=false\r\n".
  test::WriteFile(FAppFolder / "scrivanalink.cfg",
                  FExtraConfig + "Port=" + std::to_string(FPort) +
                      "\r\nPublicationFolder=publication\r\nLogRequests=false\r\n");
  const auto started = std::chrono::steady_clock::now();
  FChild = std::make_unique<test::TChildProcess>(
      FProgram, std::vector<std::string>{"--app-dir", FAppFolder.string()}, FOutput.Path());
  // Polled finely rather than with the child's own wait, so that the start-up time is exact.
  while (!test::IsListening(FPort)) {
    // A zero wait only asks whether the child has exited, so a service that died during start-up
    // fails at once instead of after the whole timeout.
    if (FChild->WaitForExit(std::chrono::milliseconds(0)) ||
        std::chrono::steady_clock::now() - started > timeout) {
      // Read before the kill so the exception carries what the service printed.
      const std::string error = Stderr();
      FChild->Stop(SIGKILL);
      // Dropping the child makes Running() false and keeps the destructor from signalling it
      // again.
      FChild.reset();
      throw std::runtime_error("the service did not start: " + error);
    }
    // The 2 ms step bounds how far StartTime can overshoot the moment the port began listening.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  FStartTime = std::chrono::steady_clock::now() - started;
}

std::optional<test::TExitStatus> TBenchService::Stop(int signal,
                                                     std::chrono::milliseconds timeout) {
  if (!FChild) {
    return std::nullopt;
  }
  auto exit = FChild->Stop(signal, timeout);
  // Only an exited child is dropped; after a timeout the handle stays, so Running() stays true and
  // a later Stop or the destructor can still kill it.
  if (exit) {
    FChild.reset();
  }
  return exit;
}

pid_t TBenchService::Pid() const {
  return FChild ? FChild->Pid() : -1;
}

std::string TBenchService::Stderr() const {
  // A missing or unreadable stderr file gives an empty string instead of an exception, since this
  // text goes into error messages.
  try {
    return test::ReadFile(FOutput / "child.stderr");
  } catch (const std::exception&) {
    return {};
  }
}

namespace {

std::uint64_t StatusKilobytes(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Requiring ':' right after the key keeps a longer key that merely starts with it from
    // matching.
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      std::istringstream value(line.substr(key.size() + 1));
      std::uint64_t kilobytes = 0;
      // The values are in kB: "VmRSS:    5120 kB" reads as 5120, which the callers turn into
      // 5242880 bytes.
      value >> kilobytes;
      return kilobytes;
    }
  }
  // No such line, including a file that cannot be opened because the process is gone, gives 0.
  return 0;
}

} // namespace

std::uint64_t ResidentBytes(pid_t pid) {
  return StatusKilobytes(pid, "VmRSS") * 1024;
}

std::uint64_t PeakResidentBytes(pid_t pid) {
  return StatusKilobytes(pid, "VmHWM") * 1024;
}

std::chrono::duration<double, std::milli> CpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The program's name, in parentheses, may hold blanks: the fields are counted after it.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos)
    return std::chrono::duration<double, std::milli>(0);
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field;
  double ticks = 0;
  // Counting starts at the state field after the name, so utime and stime, the 14th and 15th
  // fields of the line, sit at indices 11 and 12.
  for (int index = 0; index < 13 && fields >> field; ++index)
    if (index == 11 || index == 12) // utime, stime
      ticks += std::stod(field);
  // Clock ticks become ms: 250 ticks at 100 ticks a second give 2500 ms.
  return std::chrono::duration<double, std::milli>(ticks * 1000.0 /
                                                   static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

TArguments::TArguments(int argc, char** argv) {
  // Arguments are read in pairs, so a last name without a value, such as a trailing "--runs",
  // throws; a bare "--" fails the size check.
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    if (!name.starts_with("--") || name.size() < 3 || i + 1 >= argc) {
      throw std::invalid_argument("expected \"--name value\" at \"" + std::string(name) + "\"");
    }
    FValues[std::string(name.substr(2))] = argv[i + 1];
  }
}

std::string TArguments::Text(std::string_view name, std::string_view fallback) const {
  const auto found = FValues.find(name);
  return found == FValues.end() ? std::string(fallback) : found->second;
}

long long TArguments::Number(std::string_view name, long long fallback) const {
  const auto found = FValues.find(name);
  if (found == FValues.end()) {
    return fallback;
  }
  long long value = 0;
  const std::string& text = found->second;
  // The whole text must be consumed, so "15x" throws; a value too large for long long also throws,
  // through the error code.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("--" + std::string(name) + " needs a whole number, not \"" + text +
                                "\"");
  }
  return value;
}

std::vector<long long> TArguments::NumberList(std::string_view name,
                                              std::string_view fallback) const {
  const std::string text = Text(name, fallback);
  std::vector<long long> values;
  const char* position = text.data();
  const char* const end = text.data() + text.size();
  for (;;) {
    long long value = 0;
    const auto [next, ec] = std::from_chars(position, end, value);
    // Each item must be at least 1 and be followed by a comma or the end: an empty text, "10,,5"
    // and a trailing "10," all throw.
    if (ec != std::errc() || value < 1 || (next != end && *next != ',')) {
      throw std::invalid_argument("--" + std::string(name) +
                                  " needs a list of positive whole numbers such as " +
                                  std::string(fallback) + ", not \"" + text + "\"");
    }
    values.push_back(value);
    if (next == end)
      return values;
    position = next + 1;
  }
}

std::string TArguments::Required(std::string_view name) const {
  // An argument given with an empty value counts as missing.
  std::string value = Text(name);
  if (value.empty())
    throw std::invalid_argument("--" + std::string(name) + " is needed");
  return value;
}

bool TArguments::Has(std::string_view name) const {
  return FValues.find(name) != FValues.end();
}

int RunMain(std::string_view name, int argc, char** argv,
            const std::function<int(const TArguments&)>& run) {
  try {
    // Parsing the arguments inside the try makes a malformed command line end with exit code 2
    // too.
    return run(TArguments(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << "\n";
    return 2;
  }
}

void TLatencies::Merge(const TLatencies& other) {
  FValues.insert(FValues.end(), other.FValues.begin(), other.FValues.end());
  // Appended values can break the order, so the next Percentile sorts again.
  FSorted = false;
}

double TLatencies::Percentile(double p) {
  if (FValues.empty()) {
    return 0;
  }
  if (!FSorted) {
    std::sort(FValues.begin(), FValues.end());
    FSorted = true;
  }
  // Nearest rank: 15 values at p = 50 give ceil(7.5) = 8, the 8th smallest (index 7); the clamp
  // maps p near 0 to the smallest value and p above 100 to the largest.
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * FValues.size()));
  return FValues[std::clamp<std::size_t>(rank, 1, FValues.size()) - 1];
}

} // namespace scrivana::bench
