/*
 * Checks that SystemdUnit builds service unit text whose ExecStart line runs the given program
 * with --app-dir and the given folder, escaping what systemd would otherwise interpret and
 * refusing line breaks. It also checks that InstallSystemdUnit writes the text as
 * scrivana-link.service in a folder and that UninstallSystemdUnit removes that file again.
 */
#include "host/systemd_unit.h"
#include "support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <system_error>

namespace scrivana {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Searching for "\nExecStart=" only matches at the start of a line; the substring skips that
// leading newline and stops before the next one.
std::string ExecStartLine(const std::string& unit) {
  const auto start = unit.find("\nExecStart=");
  return unit.substr(start + 1, unit.find('\n', start + 1) - start - 1);
}

TEST(SystemdUnitTest, RunsTheProgramWithItsApplicationFolderAndMayBindPort80) {
  const std::string unit = SystemdUnit("/opt/scrivana/ScrivanaLinkService", "/srv/scrivana");
  EXPECT_THAT(unit, HasSubstr("\nDescription=Scrivana link service\n"));
  EXPECT_THAT(unit, HasSubstr("\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n"));
  EXPECT_EQ(ExecStartLine(unit),
            R"(ExecStart="/opt/scrivana/ScrivanaLinkService" --app-dir "/srv/scrivana")");
  EXPECT_THAT(unit, Not(HasSubstr("@"))); // every placeholder filled
}

TEST(SystemdUnitTest, QuotesWhatSystemdWouldReadOtherwise) {
  struct TCase {
    std::string folder;
    std::string quoted;
  };
  // Each folder shows one escape inside the double quotes: % becomes %%, $ becomes $$, and a quote
  // or backslash gets a backslash, so a"b\c turns into "a\"b\\c".
  const TCase cases[] = {
      {"/srv/with space", R"("/srv/with space")"},
      {"/srv/100%", R"("/srv/100%%")"},
      {"/srv/$HOME", R"("/srv/$$HOME")"},
      {R"(/srv/a"b\c)", R"("/srv/a\"b\\c")"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(ExecStartLine(SystemdUnit("/p", c.folder)), "ExecStart=\"/p\" --app-dir " + c.quoted);
  }
  // A line break would start a line of its own in the unit.
  EXPECT_THROW(SystemdUnit("/p", "/srv/x\nExecStartPre=/bin/evil"), std::invalid_argument);
  // A carriage return is refused as well, and in the program path just as in the folder.
  EXPECT_THROW(SystemdUnit("/p\r", "/srv"), std::invalid_argument);
}

TEST(SystemdUnitTest, InstallsAndUninstalls) {
  test::TTempFolder folder;
  const auto file = InstallSystemdUnit(folder.Path(), "unit text");
  EXPECT_EQ(file, folder / "scrivana-link.service");
  EXPECT_EQ(folder.Read("scrivana-link.service"), "unit text");
  // Uninstall returns the path it removed, which is the one Install returned, and a second call
  // with nothing left does not throw.
  EXPECT_EQ(UninstallSystemdUnit(folder.Path()), file);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_NO_THROW(UninstallSystemdUnit(folder.Path())); // already gone
  // A target folder that does not exist is not created; the write fails with std::system_error.
  EXPECT_THROW(InstallSystemdUnit(folder / "missing", "unit"), std::system_error);
}

} // namespace
} // namespace scrivana
