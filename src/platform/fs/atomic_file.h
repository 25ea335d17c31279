#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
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

// WriteFileAtomically in two steps, so that the slow one (writing and flushing the bytes) can run
// before a lock is taken and only the rename under it: the bytes go to a new temporary file in a
// folder, flushed to disk, when it is made; Commit renames it to its place. A staged file that is
// not committed is removed when it goes. New files get mode 0644.
//
//   fs::TStagedFile staged(sessionsFolder, signedPdf);   // no lock held
//   ... take the lock, check that the file is still wanted ...
//   staged.Commit(patientFolder / "CONSENT.pdf");
class TStagedFile {
public:
  // Throws std::system_error naming the folder when the file cannot be written; nothing is left.
  TStagedFile(const std::filesystem::path& folder, std::string_view bytes);
  TStagedFile(TStagedFile&& other) noexcept;
  TStagedFile& operator=(TStagedFile&&) = delete;
  TStagedFile(const TStagedFile&) = delete;
  TStagedFile& operator=(const TStagedFile&) = delete;
  ~TStagedFile();

  // Renames the file over path, which must lie on the same file system as the staging folder,
  // and flushes path's folder. Throws std::system_error naming path when a step fails (the
  // staged file then stays staged, the file at path as it was), std::logic_error when the file
  // was committed before.
  void Commit(const std::filesystem::path& path);

private:
  std::string FName; // empty once committed or moved from
};

} // namespace scrivana::fs
