#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace scrivana {

inline constexpr std::string_view SystemdUnitName = "scrivana-link.service";
inline constexpr std::string_view SystemdUnitFolder = "/etc/systemd/system";

// The unit that runs program --app-dir applicationFolder in the foreground: description
// "Scrivana link service", not enabled (started by hand), allowed to bind port 80. Both paths
// are quoted for systemd ("%", "$", "\" and the quote escaped); a path holding a control
// character is refused with std::invalid_argument, since it could add lines to the unit.
std::string SystemdUnit(const std::filesystem::path& program,
                        const std::filesystem::path& applicationFolder);

// Writes the unit into unitFolder atomically. Throws std::system_error with the reason.
std::filesystem::path InstallSystemdUnit(const std::filesystem::path& unitFolder,
                                         std::string_view unit);
// Removes the unit; a unit that is not there counts as removed. Throws std::system_error.
std::filesystem::path UninstallSystemdUnit(const std::filesystem::path& unitFolder);

} // namespace scrivana
