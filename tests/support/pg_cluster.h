#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace scrivana::test {

// A throwaway PostgreSQL 15 cluster of the test program's own: initdb and pg_ctl from
// /usr/lib/postgresql/15/bin, a Unix socket in a temporary folder and no TCP port, fsync kept on.
// The server refuses to run as root, so a test program running as root runs them as "nobody" in a
// folder that user owns. The cluster goes with the object, and also when the test program dies
// on the way: a watchdog process stops it and removes the folder once the program is gone.
class TPgCluster {
public:
  // Throws std::runtime_error with the tools' output when the cluster does not start.
  TPgCluster();
  ~TPgCluster();
  TPgCluster(const TPgCluster&) = delete;
  TPgCluster& operator=(const TPgCluster&) = delete;

  // A new empty database on the cluster; answers its libpq connection string.
  std::string CreateDatabase();
  // Stops the server (fast shutdown: open connections are dropped) and starts it again.
  void StopServer();
  void StartServer();
  const std::filesystem::path& SocketFolder() const { return FFolder; }

private:
  void Run(const std::vector<std::string>& args) const;

  std::filesystem::path FFolder;
  std::filesystem::path FData;
  int FWatchdogPipe = -1;
  pid_t FWatchdog = -1;
  int FNextDatabase = 0;
};

// The one cluster of this test program, started at its first use.
TPgCluster& SharedPgCluster();

} // namespace scrivana::test
