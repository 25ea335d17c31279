#pragma once

#include <filesystem>

// Whole-folder operations of the session and device folders. Symbolic links are never followed:
// a link inside a tree is removed as a link and never copied, so neither operation reaches
// outside the tree it was given.
namespace scrivana::fs {

// Deletes folder with everything in it. What cannot be deleted (a busy file, a folder left
// non-empty by it) stays, and so do the folders above it; no error is raised, and a folder that
// does not exist is no error either.
void DeleteFolderTree(const std::filesystem::path& folder) noexcept;

// Copies every file of source into destination under the same name, and every sub-folder into
// the sub-folder of the same name, recursively. Existing files of the same name are replaced;
// other files of destination stay. Each file is written to a temporary name and renamed, so a
// reader of destination never sees half a file. Hidden files (names beginning with ".", such as
// the temporary files of unfinished writes) are not copied. A file that cannot be copied is
// skipped silently. Throws std::filesystem::filesystem_error when destination (or a sub-folder
// of it) cannot be created. A source that does not exist gives an empty destination.
void CopyFolderTree(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies source over destination through a temporary name in destination's folder, which must
// exist. Throws std::system_error when source cannot be read or destination cannot be written;
// destination is then left as it was.
void CopyFileAtomically(const std::filesystem::path& source,
                        const std::filesystem::path& destination);

} // namespace scrivana::fs
