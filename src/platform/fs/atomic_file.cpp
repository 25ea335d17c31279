/*
 * Replaces files so that readers see the old content or the new, never a part. TTemporaryFile
 * makes a uniquely named hidden sibling of the target, WriteAndClose fills, flushes and closes it,
 * RenameInto moves it over the target, and SyncFolder flushes the folder. WriteFileAtomically runs
 * these in one go; TStagedFile writes when it is made and renames in Commit, owning the temporary
 * name in between. IsTemporaryFileName and RemoveTemporaryFiles recognise and sweep the names left
 * when a process dies before the rename.
 */
#include "platform/fs/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace scrivana::fs {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t MaxNamePart = 200;
constexpr std::string_view TemporarySuffix = ".tmp-";

[[noreturn]] void Fail(int error, const std::string& what, const stdfs::path& path) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Closes the descriptor and removes the temporary file unless the rename took it over.
class TTemporaryFile {
public:
  explicit TTemporaryFile(const stdfs::path& target) {
    // The name stays under the usual 255-byte limit whatever the target's length. Built by
    // appending: g++ 12 warns falsely (-Wrestrict) of "." + std::string.
    std::string name = ".";
    name += target.filename().string().substr(0, MaxNamePart);
    name += TemporarySuffix;
    name += "XXXXXX";
    FName = (target.parent_path() / name).string();
    // mkostemp replaces the X's in FName's own buffer, so FName then holds the real name;
    // O_CLOEXEC keeps the descriptor out of child processes.
    FFd = ::mkostemp(FName.data(), O_CLOEXEC);
    if (FFd < 0) {
      Fail(errno, "cannot create a temporary file to write", target);
    }
  }
  ~TTemporaryFile() {
    if (FFd >= 0) {
      ::close(FFd);
    }
    if (!FRenamed) {
      ::unlink(FName.c_str());
    }
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  int Fd() const { return FFd; }
  const std::string& Name() const { return FName; }
  int Close() {
    const int result = ::close(FFd);
    FFd = -1;
    return result;
  }
  void MarkRenamed() { FRenamed = true; }

private:
  std::string FName;
  int FFd = -1;
  bool FRenamed = false;
};

void SyncFolder(const stdfs::path& folder, const stdfs::path& target) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Fail(errno, "cannot open the folder to flush the rename of", target);
  }
  const int result = ::fsync(fd);
  // errno is saved before close, which may overwrite it, so the reported reason is the one from
  // fsync.
  const int error = errno;
  ::close(fd);
  if (result != 0) {
    Fail(error, "cannot flush the folder after renaming", target);
  }
}

// Writes bytes to the temporary file, flushes and closes it.
void WriteAndClose(TTemporaryFile& temporary, std::string_view bytes, const stdfs::path& target) {
  // mkostemp creates the file with mode 0600; without this the replaced file would become readable
  // only by its owner.
  if (::fchmod(temporary.Fd(), 0644) != 0) {
    Fail(errno, "cannot set the mode of the temporary file for", target);
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(temporary.Fd(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      Fail(errno, "cannot write", target);
    }
    // write may take only part of the bytes, so the loop resumes where it stopped; EINTR only
    // retries.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // The data reaches the disk before the rename, so after a power cut the target never names an
  // empty or partial file.
  if (::fsync(temporary.Fd()) != 0) {
    Fail(errno, "cannot flush", target);
  }
  if (temporary.Close() != 0) {
    Fail(errno, "cannot close", target);
  }
}

void RenameInto(const std::string& temporary, const stdfs::path& target) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    Fail(errno, "cannot rename the temporary file over", target);
  }
}

stdfs::path WithFolder(const stdfs::path& path) {
  // A bare name such as "a.txt" has an empty parent path; prefixing "." gives the temporary file
  // and SyncFolder a real folder to work in.
  return path.has_parent_path() ? path : stdfs::path(".") / path;
}

} // namespace

void WriteFileAtomically(const stdfs::path& path, std::string_view bytes) {
  const stdfs::path target = WithFolder(path);
  TTemporaryFile temporary(target);
  WriteAndClose(temporary, bytes, target);
  RenameInto(temporary.Name(), target);
  // The temporary name is gone after the rename, so the destructor must not unlink it, even when
  // SyncFolder then throws.
  temporary.MarkRenamed();
  SyncFolder(target.parent_path(), target);
}

bool IsTemporaryFileName(std::string_view name) {
  // mkostemp replaces the X's with letters and digits.
  constexpr std::size_t Unique = 6;
  // Example: fixed is 1 + 5 + 6 = 12, so a name runs from 13 bytes (".a.tmp-Ab3xYz") to 212 bytes
  // with a 200-byte target part.
  const std::size_t fixed = 1 + TemporarySuffix.size() + Unique;
  if (name.size() < fixed + 1 || name.size() > fixed + MaxNamePart || name.front() != '.')
    return false;
  const std::string_view tail = name.substr(name.size() - Unique - TemporarySuffix.size());
  if (tail.substr(0, TemporarySuffix.size()) != TemporarySuffix)
    return false;
  for (char c : tail.substr(TemporarySuffix.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}

std::size_t RemoveTemporaryFiles(const stdfs::path& folder) noexcept {
  std::size_t removed = 0;
  try {
    std::error_code ec;
    // Links are not followed: the walk stays inside folder.
    stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::skip_permission_denied,
                                           ec);
    for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
      const stdfs::directory_entry& entry = *it;
      std::error_code statusError;
      if (entry.is_regular_file(statusError) && !entry.is_symlink(statusError) &&
          IsTemporaryFileName(entry.path().filename().string()) &&
          stdfs::remove(entry.path(), statusError))
        ++removed;
    }
  } catch (...) {
    // Out of memory while walking: what was removed so far stays removed.
  }
  return removed;
}

TStagedFile::TStagedFile(const stdfs::path& folder, std::string_view bytes) {
  // Named as the files WriteFileAtomically leaves behind when a crash interrupts it.
  TTemporaryFile temporary(folder / "staged");
  WriteAndClose(temporary, bytes, folder);
  FName = temporary.Name();
  // MarkRenamed hands the file over to FName, so the local object's destructor keeps it and
  // ~TStagedFile removes it instead.
  temporary.MarkRenamed();
}

TStagedFile::TStagedFile(TStagedFile&& other) noexcept : FName(std::move(other.FName)) {
  other.FName.clear();
}

TStagedFile::~TStagedFile() {
  if (!FName.empty()) {
    ::unlink(FName.c_str());
  }
}

void TStagedFile::Commit(const stdfs::path& path) {
  if (FName.empty()) {
    throw std::logic_error("the staged file was committed before");
  }
  const stdfs::path target = WithFolder(path);
  RenameInto(FName, target);
  // Cleared right after the rename and before the folder flush: if the rename fails the file stays
  // staged, and once it succeeds the destructor never unlinks the committed name.
  FName.clear();
  SyncFolder(target.parent_path(), target);
}

} // namespace scrivana::fs
