#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace scrivana::test {

// The ScrivanaLinkService program of this build.
std::filesystem::path ServiceProgram();

struct TExitStatus {
  int Code = -1;  // the exit code when the program exited
  int Signal = 0; // the signal that ended it, 0 when it exited
};

// A program run as a child process with its standard output and error captured in files of
// outputFolder. The destructor kills a child that is still running.
class TChildProcess {
public:
  TChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& outputFolder);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // True once 127.0.0.1:port accepts connections; false when the child exits first or the
  // timeout passes.
  bool WaitUntilListening(std::uint16_t port,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // nullopt when the child is still running after the timeout.
  std::optional<TExitStatus>
  WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends the signal and waits for the exit.
  std::optional<TExitStatus> Stop(int signal,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string Stdout() const;
  std::string Stderr() const;

private:
  pid_t FPid = -1;
  std::optional<TExitStatus> FExit;
  std::filesystem::path FStdout;
  std::filesystem::path FStderr;
};

struct TRunResult {
  TExitStatus Exit;
  std::string Stdout;
  std::string Stderr;
};

// Runs a program to its end (it is killed after the timeout, which fails the caller's checks).
TRunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace scrivana::test
