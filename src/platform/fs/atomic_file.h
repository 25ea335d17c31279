#pragma once

#include <filesystem>
#include <string_view>

namespace scrivana::fs {

// Replaces the file at path with bytes so that a reader sees either the old file or the new one,
// never a part: the bytes go to a temporary file in the same folder, which is flushed to disk
// and renamed over path; the folder is then flushed so the rename survives a power cut. The
// folder must exist. Throws std::system_error naming the path when any step fails; the old file
// is then left as it was and the temporary file is removed. New files get mode 0644.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace scrivana::fs
