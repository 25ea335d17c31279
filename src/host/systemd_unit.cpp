/*
 * Builds the text of a systemd service unit by putting a quoted ExecStart command line into the
 * unit template at its marker, and writes or removes that unit file in a given folder. SystemdUnit
 * only produces text; InstallSystemdUnit and UninstallSystemdUnit touch only the file named
 * SystemdUnitName, so a caller builds the unit first and passes its text to install.
 */
#include "host/systemd_unit.h"

#include "host/systemd_unit_template.h"
#include "platform/fs/atomic_file.h"

#include <stdexcept>
#include <system_error>

namespace scrivana {

namespace {

// Each byte is checked before it is copied, so a control character anywhere throws before any text
// is returned; the message shows the path only up to that character.
std::string QuotedArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw std::invalid_argument("the path " + argument.substr(0, argument.find(c)) +
                                  "... holds a control character");
    }
    switch (c) {
    case '\\':
    case '"':
      quoted += '\\';
      quoted += c;
      break;
    // systemd expands "%" specifiers and "$" variables in a command line, so each is doubled to
    // stand for itself: a/%b$c becomes "a/%%b$$c".
    case '%':
      quoted += "%%";
      break;
    case '$':
      quoted += "$$";
      break;
    default:
      quoted += c;
    }
  }
  return quoted + "\"";
}

} // namespace

std::string SystemdUnit(const std::filesystem::path& program,
                        const std::filesystem::path& applicationFolder) {
  const std::string execStart =
      QuotedArgument(program.string()) + " --app-dir " + QuotedArgument(applicationFolder.string());
  std::string unit = SystemdUnitTemplate;
  const std::string_view marker = "@EXEC_START@";
  unit.replace(unit.find(marker), marker.size(), execStart);
  return unit;
}

std::filesystem::path InstallSystemdUnit(const std::filesystem::path& unitFolder,
                                         std::string_view unit) {
  const auto file = unitFolder / SystemdUnitName;
  fs::WriteFileAtomically(file, unit);
  return file;
}

std::filesystem::path UninstallSystemdUnit(const std::filesystem::path& unitFolder) {
  const auto file = unitFolder / SystemdUnitName;
  std::error_code ec;
  // With an error_code, a file that is not there is reported as nothing removed and no error, so
  // only a real failure throws.
  std::filesystem::remove(file, ec);
  if (ec) {
    throw std::system_error(ec, "cannot remove " + file.string());
  }
  return file;
}

} // namespace scrivana
