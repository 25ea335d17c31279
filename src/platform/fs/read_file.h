#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace scrivana::fs {

// The whole content of a regular file, byte for byte. Throws std::system_error whose code is the
// reason (no_such_file_or_directory for a missing file, is_a_directory for a folder,
// invalid_argument for anything else that is not a regular file) and whose text names the path.
std::string ReadFile(const std::filesystem::path& file);

// ReadFile for a caller that treats every failure alike: nothing when the file is missing, is
// not a regular file or cannot be read. Throws only std::bad_alloc.
std::optional<std::string> TryReadFile(const std::filesystem::path& file);

} // namespace scrivana::fs
