/*
 * Keeps each owner's files in a folder named by its id under its area's folder. Before any read,
 * write or delete, names pass through NormalFileName and then a confined resolution that refuses
 * ".." and links leading out of the owner's folder. Staged bytes wait in the area folder until a
 * commit names their owner. RemoveUnfinishedWrites sweeps temporary files from the area folders
 * and the owner folders.
 */
#include "platform/store/folder_file_store.h"

#include "platform/fs/atomic_file.h"
#include "platform/fs/folder_tree.h"
#include "platform/fs/read_file.h"
#include "platform/fs/safe_path.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>

namespace scrivana::store {

namespace {

namespace stdfs = std::filesystem;

bool IsHidden(const stdfs::path& entry) {
  const std::string name = entry.filename().string();
  return !name.empty() && name.front() == '.';
}

// Whether copy was made from source after source last changed: the same size, written no
// earlier.
bool IsCurrentCopy(const stdfs::path& source, const stdfs::path& copy) {
  // Any error, such as a missing copy, answers false, so the caller makes the copy.
  std::error_code ec;
  const auto sourceSize = stdfs::file_size(source, ec);
  if (ec)
    return false;
  const auto copySize = stdfs::file_size(copy, ec);
  if (ec || copySize != sourceSize)
    return false;
  const auto sourceTime = stdfs::last_write_time(source, ec);
  if (ec)
    return false;
  const auto copyTime = stdfs::last_write_time(copy, ec);
  return !ec && copyTime >= sourceTime;
}

// Names are relative to the first folder: each sub-folder adds its name and "/" to prefix. An
// error ends that folder's walk quietly, so a missing owner folder lists nothing.
void ListFolder(const stdfs::path& folder, const std::string& prefix,
                std::vector<std::string>& names) {
  std::error_code ec;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsHidden(it->path()))
      continue;
    std::error_code entryEc;
    // symlink_status does not follow links, so links are neither walked into nor listed; a status
    // error gives a type that matches neither branch.
    const stdfs::file_type type = it->symlink_status(entryEc).type();
    const std::string name = prefix + it->path().filename().string();
    if (type == stdfs::file_type::directory)
      ListFolder(it->path(), name + "/", names);
    else if (type == stdfs::file_type::regular)
      names.push_back(name);
  }
}

// The file name names in folder; nothing when a link would lead it out of folder or out of its
// first segment's sub-folder.
std::optional<stdfs::path> Resolve(const stdfs::path& folder, std::string_view name) {
  // The textual check comes first, so a name like "../x" is refused without looking at the disk.
  const std::optional<std::string> normal = NormalFileName(name);
  if (!normal)
    return std::nullopt;
  return fs::TSafePath::TryResolveConfined(folder, *normal);
}

// Holds bytes staged in the area folder until Commit moves them into an owner's folder; it keeps a
// reference to the store, which must outlive it.
class TFolderStagedFile final : public IStagedFile {
public:
  TFolderStagedFile(const TFolderFileStore& store, const stdfs::path& folder,
                    std::string_view bytes)
      : FStore(store), FFile(folder, bytes) {}
  void Commit(const TFileOwner& owner, std::string_view name) override {
    // The name is resolved only here, once the owner is known; a refused name throws before the
    // staged bytes are moved.
    const std::optional<stdfs::path> path = Resolve(FStore.OwnerFolder(owner), name);
    if (!path)
      throw EFileNameRefused(name);
    stdfs::create_directories(path->parent_path());
    FFile.Commit(*path);
  }

private:
  const TFolderFileStore& FStore;
  fs::TStagedFile FFile;
};

} // namespace

TFolderFileStore::TFolderFileStore(std::map<std::string, stdfs::path, std::less<>> areas)
    : FAreas(std::move(areas)) {}

// The transparent std::less<> lets a string_view find the area without a copy; an unknown area
// throws std::out_of_range.
const stdfs::path& TFolderFileStore::AreaFolder(std::string_view area) const {
  const auto found = FAreas.find(area);
  if (found == FAreas.end())
    throw std::out_of_range("no folder for the file area " + std::string(area));
  return found->second;
}

stdfs::path TFolderFileStore::OwnerFolder(const TFileOwner& owner) const {
  // Area folder "data/./forms" and Id 7 give "data/forms/7".
  return AreaFolder(owner.Area).lexically_normal() / std::to_string(owner.Id);
}

stdfs::path TFolderFileStore::FilePath(const TFileOwner& owner, std::string_view name) const {
  std::optional<stdfs::path> path = Resolve(OwnerFolder(owner), name);
  if (!path)
    throw EFileNameRefused(name);
  return std::move(*path);
}

bool TFolderFileStore::Accepts(const TFileOwner& owner, std::string_view name) const {
  return Resolve(OwnerFolder(owner), name).has_value();
}

std::string TFolderFileStore::Location(const TFileOwner& owner, std::string_view name) const {
  // This is neither normalised nor checked, so the text may show a name the store would refuse.
  return (OwnerFolder(owner) / std::string(name)).string();
}

void TFolderFileStore::MakeOwner(const TFileOwner& owner) {
  stdfs::create_directories(OwnerFolder(owner));
}

void TFolderFileStore::Write(const TFileOwner& owner, std::string_view name,
                             std::string_view bytes) {
  const stdfs::path path = FilePath(owner, name);
  // A nested name needs its sub-folders before the atomic write can replace the file.
  stdfs::create_directories(path.parent_path());
  fs::WriteFileAtomically(path, bytes);
}

std::unique_ptr<IStagedFile> TFolderFileStore::Stage(const TFileOwner& owner,
                                                     std::string_view bytes) {
  // The bytes are staged in the area folder, not an owner's, so Commit can move them into any
  // owner of the area.
  const stdfs::path& folder = AreaFolder(owner.Area);
  stdfs::create_directories(folder);
  return std::make_unique<TFolderStagedFile>(*this, folder, bytes);
}

std::optional<std::string> TFolderFileStore::TryRead(const TFileOwner& owner,
                                                     std::string_view name) const {
  const std::optional<stdfs::path> path = Resolve(OwnerFolder(owner), name);
  std::error_code ec;
  // A refused name, a missing file and anything that is not a regular file all answer nothing; the
  // error code keeps is_regular_file from throwing.
  if (!path || !stdfs::is_regular_file(*path, ec))
    return std::nullopt;
  return fs::TryReadFile(*path);
}

bool TFolderFileStore::Exists(const TFileOwner& owner, std::string_view name) const {
  const std::optional<stdfs::path> path = Resolve(OwnerFolder(owner), name);
  std::error_code ec;
  return path && stdfs::is_regular_file(*path, ec);
}

std::vector<std::string> TFolderFileStore::List(const TFileOwner& owner) const {
  std::vector<std::string> names;
  ListFolder(OwnerFolder(owner), "", names);
  std::sort(names.begin(), names.end());
  return names;
}

bool TFolderFileStore::Delete(const TFileOwner& owner, std::string_view name) {
  const std::optional<stdfs::path> path = Resolve(OwnerFolder(owner), name);
  std::error_code ec;
  // A link or a folder at the name is left alone and answers false.
  if (!path || stdfs::symlink_status(*path, ec).type() != stdfs::file_type::regular)
    return false;
  return stdfs::remove(*path, ec);
}

void TFolderFileStore::DeleteOwner(const TFileOwner& owner) {
  fs::DeleteFolderTree(OwnerFolder(owner));
}

void TFolderFileStore::CopyFile(const TFileOwner& from, std::string_view fromName,
                                const TFileOwner& to, std::string_view toName) {
  // Both names are checked before anything is touched, so a refused target throws before any
  // copying.
  const stdfs::path source = FilePath(from, fromName);
  const stdfs::path target = FilePath(to, toName);
  // The files are compared by size and write time rather than by bytes.
  if (IsCurrentCopy(source, target))
    return;
  stdfs::create_directories(target.parent_path());
  fs::CopyFileAtomically(source, target);
}

void TFolderFileStore::CopyOwner(const TFileOwner& from, const TFileOwner& to) {
  // Copying an owner onto itself would delete its folder before reading from it.
  if (from == to)
    return;
  const stdfs::path target = OwnerFolder(to);
  fs::DeleteFolderTree(target);
  fs::CopyFolderTree(OwnerFolder(from), target);
}

std::vector<std::int64_t> TFolderFileStore::Owners(std::string_view area) const {
  std::vector<std::int64_t> owners;
  std::error_code ec;
  for (stdfs::directory_iterator it(AreaFolder(area), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::int64_t id = 0;
    // Together with the round trip through to_string, this takes only canonical positive numbers:
    // "007", "+7", "0" and "7x" are not owners.
    const auto [rest, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    std::error_code entryEc;
    if (error == std::errc() && rest == name.data() + name.size() && id > 0 &&
        std::to_string(id) == name &&
        it->symlink_status(entryEc).type() == stdfs::file_type::directory)
      owners.push_back(id);
  }
  std::sort(owners.begin(), owners.end());
  return owners;
}

std::size_t TFolderFileStore::RemoveUnfinishedWrites() {
  std::size_t removed = 0;
  for (const auto& [area, folder] : FAreas) {
    // Only the owners' folders and the staged files beside them: an area's folder may be shared
    // with files that are not the store's (a web server's own).
    std::error_code ec;
    for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entryEc;
      // Only regular files with a temporary name at the area's top level are removed; links and
      // folders there stay.
      if (it->symlink_status(entryEc).type() == stdfs::file_type::regular &&
          fs::IsTemporaryFileName(it->path().filename().string()) &&
          stdfs::remove(it->path(), entryEc))
        ++removed;
    }
    // Owners lists only folders with canonical ids, so other folders in the area are not swept.
    for (const std::int64_t id : Owners(area))
      removed += fs::RemoveTemporaryFiles(OwnerFolder({area, id}));
  }
  return removed;
}

} // namespace scrivana::store
