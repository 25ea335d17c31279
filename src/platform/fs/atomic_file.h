#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace scrivana::fs {

// Replaces the file at path with bytes so that a reader sees either the old file or the new one,
// never a part: the bytes go to a temporary file in the same folder, which is flushed to disk
// and renamed over path; the folder is then flushed so the rename survives a power cut. The
// folder must exist. Throws std::system_error naming the path when any step fails; the old file
// is then left as it was and the temporary file is removed. New files get mode 0644.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Whether name is one WriteFileAtomically gives its temporary files: "." and the target's name
// (its first 200 bytes), then ".tmp-" and six letters or digits.
bool IsTemporaryFileName(std::string_view name);

// Removes the temporary files of WriteFileAtomically that a process killed while writing left
// behind (regular files whose name IsTemporaryFileName) from folder and every folder below it;
// links are neither followed nor removed. Answers how many went. A file or folder that cannot
// be read or removed stays, silently; a folder that does not exist holds none.
std::size_t RemoveTemporaryFiles(const std::filesystem::path& folder) noexcept;

} // namespace scrivana::fs
