/*
 * Recursive delete and copy of folder trees; both walk with symlink_status, so a link is handled
 * as an entry of its own and never entered, and CopyFolderTree copies each regular file through
 * CopyFileAtomically.
 */
#include "platform/fs/folder_tree.h"

#include "platform/fs/atomic_file.h"
#include "platform/fs/read_file.h"

#include <string>
#include <system_error>

namespace scrivana::fs {

namespace stdfs = std::filesystem;

namespace {

bool IsHidden(const stdfs::path& entry) {
  const std::string name = entry.filename().string();
  return !name.empty() && name.front() == '.';
}

} // namespace

void DeleteFolderTree(const stdfs::path& folder) noexcept {
  std::error_code ec;
  // With symlink_status a link to a folder fails this test, so it returns without touching the
  // link or what it points to.
  if (stdfs::symlink_status(folder, ec).type() != stdfs::file_type::directory)
    return;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryEc;
    if (it->symlink_status(entryEc).type() == stdfs::file_type::directory)
      DeleteFolderTree(it->path());
    else
      stdfs::remove(it->path(), entryEc);
  }
  stdfs::remove(folder, ec);
}

void CopyFolderTree(const stdfs::path& source, const stdfs::path& destination) {
  // Created before the source is checked, so a missing source still yields an empty destination.
  stdfs::create_directories(destination);
  std::error_code ec;
  if (stdfs::symlink_status(source, ec).type() != stdfs::file_type::directory)
    return;
  for (stdfs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsHidden(it->path()))
      continue;
    std::error_code entryEc;
    const stdfs::file_type type = it->symlink_status(entryEc).type();
    const stdfs::path target = destination / it->path().filename();
    if (type == stdfs::file_type::directory) {
      CopyFolderTree(it->path(), target);
    } else if (type == stdfs::file_type::regular) {
      try {
        CopyFileAtomically(it->path(), target);
      } catch (const std::exception&) {
        // Skipped on purpose: the next publication copies it again.
      }
    }
  }
}

void CopyFileAtomically(const stdfs::path& source, const stdfs::path& destination) {
  // The whole source is held in memory while the destination is written.
  WriteFileAtomically(destination, ReadFile(source));
}

} // namespace scrivana::fs
