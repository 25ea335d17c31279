/*
 * Runs the service program as a child process to check how it starts and stops. The checks cover
 * devices surviving a restart, the port being freed and the request log written on stop, and
 * one-line refusals for a bad setting, a port already in use or a missing application folder. They
 * also cover the command-line answers for help, version and unknown arguments, and installing and
 * removing the systemd unit. Fixture tests share the fixture's port and application folder; the
 * CommandLineTest tests build their own temporary folders and start no service.
 */
#include "e2e/service_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace scrivana::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Lists every entry below folder, folders included, as sorted relative paths, so a test can
// compare the whole tree with one vector; a missing folder makes the iterator throw.
std::vector<std::string> Files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A device record in the shape the REST endpoint takes; the test checks its GUID again after the
// restart.
const std::string Device = R"({"GUID":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","name":"Tablet 1"})";

TEST_F(TServiceTest, DevicesRegisteredOverRestSurviveAStopAndAStart) {
  Start();
  const auto added = Client().Post("/scrivana/device", Device);
  ASSERT_EQ(added.Status, 201) << added.Body;
  // The first stop uses SIGTERM and the last uses SIGINT, so Stop checks that both signals give
  // exit code 0.
  Stop(SIGTERM);

  Start();
  const auto listed = Client().Get("/scrivana/device");
  ASSERT_EQ(listed.Status, 200);
  const json devices = json::parse(listed.Body);
  // Exactly one device after the restart: the record was loaded back once.
  ASSERT_EQ(devices.size(), 1u) << listed.Body;
  EXPECT_EQ(devices[0]["GUID"], "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  Stop(SIGINT);
}

TEST_F(TServiceTest, AStopWritesTheLogAndLeavesThePortFree) {
  Start();
  EXPECT_EQ(Client().Get("/scrivana/VersionManager.protocolVersion").Status, 200);
  Stop();
  // Once Stop has returned, nothing listens on the port any more.
  EXPECT_FALSE(IsListening(FPort));
  // Configure sets LogRequests=true; the log parses as JSON with one entry, for the single GET
  // above.
  EXPECT_EQ(json::parse(FApp.Read("scrivana.http.requests.log")).size(), 1u);
  const std::string stderrText = FOutput.Read("child.stderr");
  EXPECT_THAT(stderrText, HasSubstr("listening on port " + std::to_string(FPort)));
  EXPECT_THAT(stderrText, HasSubstr("stopped"));
}

TEST_F(TServiceTest, AFailedStartSaysWhyOnOneLineAndLeavesNothing) {
  struct TCase {
    std::string name;
    std::string configuration;
    std::string reason;
  };
  const TCase cases[] = {
      {"logging switch", "LogRequests=maybe\r\n", "LogRequests \"maybe\" is not true"},
      {"path with a NUL byte", std::string("StaticFolder=st\0atic\r\n", 22),
       "StaticFolder \"st\\u0000atic\" holds a character"},
      {"port out of range", "Port=70000\r\n", "Port \"70000\" is not a TCP port"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so the check that only the configuration file remains is not
    // affected by an earlier case.
    TTempFolder app;
    app.Write("scrivanalink.cfg", c.configuration + "Port=" + std::to_string(FPort) + "\r\n");
    const auto result = RunProgram(ServiceProgram(), {"--app-dir", app.Path().string()});
    EXPECT_NE(result.Exit.Code, 0);
    EXPECT_EQ(result.Exit.Signal, 0);
    EXPECT_THAT(result.Stderr, StartsWith("ScrivanaLinkService: cannot start: "));
    EXPECT_THAT(result.Stderr, HasSubstr(c.reason));
    // Exactly one newline in stderr, so the whole refusal is a single line.
    EXPECT_EQ(std::count(result.Stderr.begin(), result.Stderr.end(), '\n'), 1) << result.Stderr;
    // Only the configuration file remains: a failed start leaves no store, log or folder behind.
    EXPECT_EQ(Files(app.Path()), std::vector<std::string>{"scrivanalink.cfg"});
    // The fixture's port is only written into these configurations, so after a failed start
    // nothing listens on it.
    EXPECT_FALSE(IsListening(FPort));
  }
}

TEST_F(TServiceTest, APortInUseFailsTheStartAndTouchesNoFile) {
  Start();
  // The test does not require the store file to exist at this point; it records whether it does
  // and later requires only that this has not changed.
  const auto storeBefore = std::filesystem::exists(FApp / "scrivana.json");
  TTempFolder second;
  second.Write("scrivanalink.cfg", "Port=" + std::to_string(FPort) + "\r\n");
  const auto result = RunProgram(ServiceProgram(), {"--app-dir", second.Path().string()});
  EXPECT_EQ(result.Exit.Code, 1);
  EXPECT_THAT(result.Stderr, HasSubstr("cannot listen on 0.0.0.0:" + std::to_string(FPort)));
  // The failed instance wrote nothing into its own folder, and the check below shows it did not
  // touch the running service's store file.
  EXPECT_EQ(Files(second.Path()), std::vector<std::string>{"scrivanalink.cfg"});
  EXPECT_EQ(std::filesystem::exists(FApp / "scrivana.json"), storeBefore);
  // The first service still answers after the second one failed to start.
  EXPECT_EQ(Client().Get("/scrivana/VersionManager.protocolVersion").Status, 200);
}

TEST_F(TServiceTest, AMissingApplicationFolderFailsTheStart) {
  // "nowhere" is never created, so the application folder passed does not exist.
  const auto result = RunProgram(ServiceProgram(), {"--app-dir", (FApp / "nowhere").string()});
  EXPECT_EQ(result.Exit.Code, 1);
  EXPECT_THAT(result.Stderr, HasSubstr("does not exist"));
}

TEST(CommandLineTest, AnswersHelpVersionAndUnknownArguments) {
  // Help and version exit with code 0 and print on stdout.
  const auto help = RunProgram(ServiceProgram(), {"--help"});
  EXPECT_EQ(help.Exit.Code, 0);
  EXPECT_THAT(help.Stdout, HasSubstr("Usage: ScrivanaLinkService [--app-dir DIR]"));
  const auto version = RunProgram(ServiceProgram(), {"--version"});
  EXPECT_EQ(version.Exit.Code, 0);
  EXPECT_EQ(version.Stdout, "ScrivanaLinkService 1.8.0\n");
  const auto unknown = RunProgram(ServiceProgram(), {"--bogus"});
  // Usage errors exit with code 2: an unknown argument, and --app-dir with no value after it.
  EXPECT_EQ(unknown.Exit.Code, 2);
  EXPECT_THAT(unknown.Stderr, HasSubstr("unknown argument \"--bogus\""));
  EXPECT_EQ(RunProgram(ServiceProgram(), {"--app-dir"}).Exit.Code, 2);
}

TEST(CommandLineTest, InstallsAndUninstallsTheSystemdUnit) {
  TTempFolder units;
  TTempFolder app;
  // --unit-dir sends the unit file into a temporary folder, and --app-dir sets the folder its
  // start line names.
  const auto install = RunProgram(ServiceProgram(), {"--install", "--app-dir", app.Path().string(),
                                                     "--unit-dir", units.Path().string()});
  EXPECT_EQ(install.Exit.Code, 0) << install.Stderr;
  const std::string unit = units.Read("scrivana-link.service");
  EXPECT_THAT(unit, HasSubstr("Description=Scrivana link service\n"));
  // The start line quotes both the program path and the canonical application folder, so a path
  // with spaces stays one argument.
  EXPECT_THAT(unit, HasSubstr("ExecStart=\"" + ServiceProgram().string() + "\" --app-dir \"" +
                              std::filesystem::canonical(app.Path()).string() + "\"\n"));
  EXPECT_THAT(unit, HasSubstr("AmbientCapabilities=CAP_NET_BIND_SERVICE\n"));

  const auto uninstall =
      RunProgram(ServiceProgram(), {"--uninstall", "--unit-dir", units.Path().string()});
  EXPECT_EQ(uninstall.Exit.Code, 0) << uninstall.Stderr;
  // Uninstall removes the unit file that install wrote.
  EXPECT_FALSE(std::filesystem::exists(units / "scrivana-link.service"));
}

TEST(CommandLineTest, InstallFailuresPrintTheKnownTexts) {
  TTempFolder units;
  // Writing a file inside "blocked/scrivana-link.service" makes the unit's path a folder, so
  // uninstall from "blocked" cannot remove it as a file.
  units.Write("blocked/scrivana-link.service/inside", "a folder where the unit would go");
  // The "missing" unit folder is never created, so the install has nowhere to write.
  const auto install =
      RunProgram(ServiceProgram(), {"--install", "--unit-dir", (units / "missing").string()});
  EXPECT_EQ(install.Exit.Code, 1);
  // Both failures start with fixed text in CRLF lines; the install's text also names the folder it
  // tried.
  EXPECT_THAT(install.Stderr, StartsWith("Error installing URL\r\nElevation required\r\n"));
  EXPECT_THAT(install.Stderr, HasSubstr((units / "missing").string()));

  const auto uninstall =
      RunProgram(ServiceProgram(), {"--uninstall", "--unit-dir", (units / "blocked").string()});
  EXPECT_EQ(uninstall.Exit.Code, 1);
  EXPECT_THAT(uninstall.Stderr, StartsWith("Error uninstalling URL\r\nElevation required\r\n"));
}

} // namespace
} // namespace scrivana::test
