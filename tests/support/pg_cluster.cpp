/*
 * Runs a private PostgreSQL server: the constructor makes a temporary folder, forks a watchdog
 * tied to a pipe, runs initdb and starts the server on a Unix socket in that folder. Each tool
 * goes through Run, which under root switches to the unprivileged user with runuser. When the
 * pipe's write end closes, by the destructor or by the process ending, the watchdog stops the
 * server and deletes the folder.
 */
#include "support/pg_cluster.h"

#include "support/service_process.h"

#include <chrono>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace scrivana::test {

namespace {

const std::filesystem::path PgBin = "/usr/lib/postgresql/15/bin";
constexpr const char* Runuser = "/usr/sbin/runuser";
constexpr const char* Unprivileged = "nobody";
constexpr const char* Superuser = "scrivana";

bool RunningAsRoot() {
  return ::geteuid() == 0;
}

// Wraps text in single quotes for /bin/sh, ending and reopening the quotes around each embedded
// quote: ab'c becomes 'ab'\''c'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

} // namespace

void TPgCluster::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> command;
  // args.front() names the tool under PgBin: as root, {"createdb", "x"} runs runuser -u nobody --
  // /usr/lib/postgresql/15/bin/createdb x.
  std::filesystem::path program = PgBin / args.front();
  if (RunningAsRoot()) {
    command = {"-u", Unprivileged, "--", program.string()};
    program = Runuser;
  }
  command.insert(command.end(), args.begin() + 1, args.end());
  const TRunResult result = RunProgram(program, command, std::chrono::seconds(120));
  if (result.Exit.Code != 0)
    throw std::runtime_error(args.front() + " failed: " + result.Stdout + result.Stderr);
}

TPgCluster::TPgCluster() {
  std::string pattern = "/tmp/scrivana-pg-XXXXXX"; // short: a socket path has a length limit
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  FFolder = pattern;
  FData = FFolder / "data";
  if (RunningAsRoot()) {
    const passwd* user = ::getpwnam(Unprivileged);
    // initdb and the server run as that user and must write here.
    if (user == nullptr || ::chown(FFolder.c_str(), user->pw_uid, user->pw_gid) != 0)
      throw std::runtime_error("cannot give " + FFolder.string() + " to " + Unprivileged);
  }

  // The watchdog waits for the end of the pipe's write side, which only this process holds
  // (close-on-exec keeps it from the services and servers it starts): when the process ends,
  // however it ends, the watchdog stops the server and removes the folder.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  std::string stop = ShellQuoted((PgBin / "pg_ctl").string()) + " -D " +
                     ShellQuoted(FData.string()) + " stop -m immediate >/dev/null 2>&1";
  if (RunningAsRoot())
    stop = std::string(Runuser) + " -u " + Unprivileged + " -- " + stop;
  const std::string script = stop + "; rm -rf " + ShellQuoted(FFolder.string());
  FWatchdog = ::fork();
  if (FWatchdog == 0) {
    ::setsid();
    ::close(fds[1]);
    char byte;
    // Blocks until end of file, which comes once every write end is closed; reads interrupted by a
    // signal are retried.
    while (::read(fds[0], &byte, 1) != 0 && errno == EINTR) {
    }
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  FWatchdogPipe = fds[1];

  // Trust authentication and a fixed superuser let the connection strings from CreateDatabase work
  // without a password.
  Run({"initdb", "-D", FData.string(), "-U", Superuser, "--auth=trust", "--no-locale", "-E", "UTF8",
       "--no-sync"});
  StartServer();
}

TPgCluster::~TPgCluster() {
  ::close(FWatchdogPipe);
  // Closing the pipe wakes the watchdog; waiting for it means the server is stopped and the folder
  // removed before this returns.
  int status = 0;
  ::waitpid(FWatchdog, &status, 0);
}

void TPgCluster::StartServer() {
  // fsync stays on (the default): the tests count on what a commit acknowledged.
  Run({"pg_ctl", "-D", FData.string(), "-l", (FFolder / "server.log").string(), "-w", "-t", "60",
       "-o",
       "-k " + FFolder.string() +
           " -c listen_addresses='' -c max_connections=400 -c fsync=on -c shared_buffers=32MB",
       "start"});
}

void TPgCluster::StopServer() {
  Run({"pg_ctl", "-D", FData.string(), "-w", "-t", "60", "stop", "-m", "fast"});
}

std::string TPgCluster::CreateDatabase() {
  // Names run scrivana_1, scrivana_2 and so on; a host that is a folder path makes libpq use the
  // Unix socket in it.
  const std::string name = "scrivana_" + std::to_string(++FNextDatabase);
  Run({"createdb", "-h", FFolder.string(), "-U", Superuser, name});
  return "host=" + FFolder.string() + " user=" + Superuser + " dbname=" + name;
}

TPgCluster& SharedPgCluster() {
  // Built on the first call, once even with concurrent callers, and destroyed at program exit.
  static TPgCluster cluster;
  return cluster;
}

} // namespace scrivana::test
