/*
 * Starts programs as child processes with stdout and stderr sent to files in a given folder, and
 * tracks how they end. WaitForExit polls waitpid and caches the status, which Stop,
 * WaitUntilListening and the destructor rely on; a child not yet seen to exit is killed and reaped
 * when the object goes. RunProgram uses these to run a tool with a time limit and collect its
 * output.
 */
#include "support/service_process.h"

#include "support/network.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace scrivana::test {

std::filesystem::path ServiceProgram() {
  return std::filesystem::path(SCRIVANA_BINARY_DIR) / "src/host/ScrivanaLinkService";
}

TChildProcess::TChildProcess(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::filesystem::path& outputFolder)
    : FStdout(outputFolder / "child.stdout"), FStderr(outputFolder / "child.stderr") {
  // argv[0] is the program path; the pointers refer into argv's strings, which live until
  // posix_spawn returns, and end with the null entry it requires.
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& arg : argv) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 of the child open on the output files, truncated, so each child's output
  // starts fresh; stdin and the environment come from the test program.
  posix_spawn_file_actions_addopen(&actions, 1, FStdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, FStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  const int error =
      ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "posix_spawn " + program.string());
  }
}

TChildProcess::~TChildProcess() {
  if (!FExit) {
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
}

std::optional<TExitStatus> TChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!FExit) {
    int status = 0;
    const pid_t done = ::waitpid(FPid, &status, WNOHANG);
    // The status is kept in FExit because a process can be reaped only once; later calls return it
    // without calling waitpid.
    if (done == FPid) {
      TExitStatus exit;
      if (WIFEXITED(status)) {
        exit.Code = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        exit.Signal = WTERMSIG(status);
      }
      FExit = exit;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return FExit;
}

bool TChildProcess::WaitUntilListening(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A zero timeout checks once, so a child that died at startup ends the wait at once instead of
    // being polled for the whole timeout.
    if (WaitForExit(std::chrono::milliseconds(0))) {
      return false;
    }
    if (IsListening(port)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<TExitStatus> TChildProcess::Stop(int signal, std::chrono::milliseconds timeout) {
  if (!FExit) {
    ::kill(FPid, signal);
  }
  return WaitForExit(timeout);
}

std::string TChildProcess::Stdout() const {
  return ReadFile(FStdout);
}
std::string TChildProcess::Stderr() const {
  return ReadFile(FStderr);
}

TRunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout) {
  TTempFolder output;
  TChildProcess child(program, args, output.Path());
  TRunResult result;
  if (auto exit = child.WaitForExit(timeout)) {
    result.Exit = *exit;
  } else {
    // On timeout the child is killed; Exit stays default-constructed and whatever output was
    // written is still returned.
    child.Stop(SIGKILL);
  }
  result.Stdout = child.Stdout();
  result.Stderr = child.Stderr();
  return result;
}

} // namespace scrivana::test
