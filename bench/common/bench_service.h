#pragma once

#include "support/service_process.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace scrivana::bench {

// The service program run on an application folder that outlives it, so that it can be killed
// and started again on the same store. Each start takes a new free loopback port.
class TBenchService {
public:
  // extraConfig lines come before the generated ones in "scrivanalink.cfg", so they win.
  TBenchService(std::filesystem::path program, std::filesystem::path appFolder,
                std::string extraConfig = {});
  ~TBenchService();
  TBenchService(const TBenchService&) = delete;
  TBenchService& operator=(const TBenchService&) = delete;

  // Throws std::runtime_error holding the service's error output when it exits or does not
  // listen within the timeout.
  void Start(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Sends the signal and waits for the exit; nullopt when it did not end within the timeout.
  std::optional<test::TExitStatus>
  Stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(60));

  bool Running() const { return FChild != nullptr; }
  pid_t Pid() const;
  std::uint16_t Port() const { return FPort; }
  const std::filesystem::path& AppFolder() const { return FAppFolder; }
  std::string Stderr() const;
  // From the spawn of the last start until its port accepted connections.
  std::chrono::duration<double, std::milli> StartTime() const { return FStartTime; }

private:
  std::filesystem::path FProgram;
  std::filesystem::path FAppFolder;
  std::string FExtraConfig;
  test::TTempFolder FOutput;
  std::unique_ptr<test::TChildProcess> FChild;
  std::uint16_t FPort = 0;
  std::chrono::duration<double, std::milli> FStartTime{0};
};

// Resident set size of a running process in bytes: now (VmRSS) and its peak (VmHWM); 0 when the
// process is gone.
std::uint64_t ResidentBytes(pid_t pid);
std::uint64_t PeakResidentBytes(pid_t pid);
// Processor time (user and system) a running process has used so far; 0 when it is gone. Unlike
// a wall-clock time it hardly depends on what else runs on the machine.
std::chrono::duration<double, std::milli> CpuTime(pid_t pid);

// "--name value" arguments; a name given twice keeps the last value.
class TArguments {
public:
  // Throws std::invalid_argument for an argument that is not "--name value".
  TArguments(int argc, char** argv);
  std::string Text(std::string_view name, std::string_view fallback = {}) const;
  // Throws std::invalid_argument when the value is not a whole number.
  long long Number(std::string_view name, long long fallback) const;
  // A comma-separated list of positive whole numbers ("10,1000"); throws std::invalid_argument
  // for anything else.
  std::vector<long long> NumberList(std::string_view name, std::string_view fallback) const;
  // Throws std::invalid_argument ("--program is needed") when the argument is missing or empty.
  std::string Required(std::string_view name) const;
  bool Has(std::string_view name) const;

private:
  std::map<std::string, std::string, std::less<>> FValues;
};

// A bench program's main: runs `run` over the command line's arguments and returns its exit
// code; an exception is printed on stderr after the program's name and gives exit code 2.
int RunMain(std::string_view name, int argc, char** argv,
            const std::function<int(const TArguments&)>& run);

// Call latencies of one kind, in microseconds.
class TLatencies {
public:
  void Add(double micros) { FValues.push_back(micros); }
  void Merge(const TLatencies& other);
  std::size_t Count() const { return FValues.size(); }
  // The nearest-rank percentile (0 < p <= 100); 0 when empty. Sorts the values.
  double Percentile(double p);

private:
  std::vector<double> FValues;
  bool FSorted = false;
};

} // namespace scrivana::bench
