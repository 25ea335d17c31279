/*
 * Checks RunProbe, which asks a lookup callback for msvcr100.dll and then msvcrt80.dll. For each
 * it writes a CRLF-ended line in upper case, "Found" or "Could not find", and returns a code that
 * adds 2 when the first is missing and 1 when the second is. The tests also cover LoadAndRelease
 * and run the built RuntimeProbe program on Linux, where neither library exists.
 */
#include "probe/runtime_probe.h"
#include "support/service_process.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivana {
namespace {

TEST(RuntimeProbeTest, ReportsEachLibraryAndSetsOneBitPerMissingOne) {
  struct TCase {
    std::set<std::string> present;
    std::string lines;
    int code;
  };
  // Code 1 means only MSVCRT80.DLL is missing, 2 only MSVCR100.DLL, and 3 both.
  const TCase cases[] = {
      {{"msvcr100.dll", "msvcrt80.dll"}, "Found MSVCR100.DLL\r\nFound MSVCRT80.DLL\r\n", 0},
      {{"msvcr100.dll"}, "Found MSVCR100.DLL\r\nCould not find MSVCRT80.DLL\r\n", 1},
      {{"msvcrt80.dll"}, "Could not find MSVCR100.DLL\r\nFound MSVCRT80.DLL\r\n", 2},
      {{}, "Could not find MSVCR100.DLL\r\nCould not find MSVCRT80.DLL\r\n", 3},
      // The second name has a t after msvcr: msvcr80.dll is another library.
      {{"msvcr100.dll", "msvcr80.dll"}, "Found MSVCR100.DLL\r\nCould not find MSVCRT80.DLL\r\n", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.lines);
    std::vector<std::string> asked;
    std::ostringstream out;
    const int code = RunProbe(
        [&](const std::string& name) {
          asked.push_back(name);
          return c.present.count(name) > 0;
        },
        out);
    EXPECT_EQ(out.str(), c.lines);
    EXPECT_EQ(code, c.code);
    // Both names are asked in lower case, in this order, every time.
    EXPECT_EQ(asked, (std::vector<std::string>{"msvcr100.dll", "msvcrt80.dll"}));
  }
}

TEST(RuntimeProbeTest, AnErrorEndsTheProbeWithItsClassAndTheCodeSoFar) {
  std::ostringstream out;
  // The second lookup throws, so the probe prints the first result, then the exception's class and
  // message, and stops.
  const int code = RunProbe(
      [](const std::string& name) -> bool {
        if (name == "msvcrt80.dll") {
          throw std::runtime_error("loader broke");
        }
        return false;
      },
      out);
  EXPECT_EQ(out.str(), "Could not find MSVCR100.DLL\r\nstd::runtime_error: loader broke\r\n");
  // Only the missing MSVCR100.DLL is counted (2). The failed lookup adds nothing.
  EXPECT_EQ(code, 2);
}

TEST(RuntimeProbeTest, LoadsByFileNameWithTheSystemSearchOrder) {
  // A bare file name is found through the system's library search, as the C library shows.
  EXPECT_TRUE(LoadAndRelease("libc.so.6"));
  EXPECT_FALSE(LoadAndRelease("msvcr100.dll"));
}

TEST(RuntimeProbeTest, TheProgramFindsNeitherLibraryOnLinux) {
  // The program is run from the build folder, with no arguments.
  const auto result =
      test::RunProgram(std::filesystem::path(SCRIVANA_BINARY_DIR) / "src/probe/RuntimeProbe", {});
  EXPECT_EQ(result.Stdout, "Could not find MSVCR100.DLL\r\nCould not find MSVCRT80.DLL\r\n");
  EXPECT_EQ(result.Exit.Code, 3);
  EXPECT_EQ(result.Stderr, "");
}

} // namespace
} // namespace scrivana
