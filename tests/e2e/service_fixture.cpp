/*
 * Lets the end-to-end fixture read, write and remove the files the service keeps, on whichever
 * store the run uses. Each method checks OnPostgreSQL first. On PostgreSQL it goes through a file
 * store on the test's database, opened lazily and keyed by an area name and an owner ID. Otherwise
 * it works on folders under the application folder, one subfolder per owner. On PostgreSQL,
 * StoreLines (through Configure) must have set the database URL before any of these methods run.
 */
#include "service_fixture.h"

#include "platform/store/pg_file_store.h"
#include "platform/store/pg_object_store.h"

#include <stdexcept>

namespace scrivana::test {

namespace stdfs = std::filesystem;

namespace {

// The area names the service files under; the folder store names each folder after the setting.
std::string AreaName(TFileArea area) {
  // Session maps to "session" and Device, the only other value, to "device"; these strings are the
  // owner kinds in every database key below.
  return area == TFileArea::Session ? "session" : "device";
}

// Maps each regular file below folder, at any depth, to its bytes, keyed by its path relative to
// folder with forward slashes, e.g. "0/contents.xml". A missing folder gives an empty map instead
// of the iterator throwing, and folders add no entries, so an empty subfolder does not show up
// here.
std::map<std::string, std::string> FolderTree(const stdfs::path& folder) {
  std::map<std::string, std::string> files;
  if (!stdfs::exists(folder))
    return files;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[stdfs::relative(entry.path(), folder).generic_string()] = ReadFile(entry.path());
  return files;
}

} // namespace

stdfs::path TServiceTest::AreaFolder(TFileArea area) const {
  // Device files sit under "publication", the same name as the PublicationFolder=publication line
  // that Configure writes.
  return FApp / (area == TFileArea::Session ? "sessions" : "publication");
}

store::IFileStore& TServiceTest::DatabaseFiles() {
  // On PostgreSQL only StoreLines sets the URL, so calling this before Configure, or after
  // UseNewDatabase without a new Configure, throws.
  if (FDatabaseURL.empty())
    throw std::logic_error("the test has no database yet: configure it first");
  // A new database (UseNewDatabase) is another store.
  if (!FDatabaseFiles || FDatabaseFilesURL != FDatabaseURL) {
    // Opens again when the URL differs from the one the current store was opened on; the old store
    // is released when the shared pointer is replaced.
    FDatabaseFiles = std::make_shared<store::TPgFileStore>(
        std::make_shared<store::TPgDatabase>(pg::TPgConnectInfo{FDatabaseURL, {}}, 2, 1));
    // This remembered URL is what the check above compares against to detect a switch of database.
    FDatabaseFilesURL = FDatabaseURL;
  }
  return *FDatabaseFiles;
}

std::map<std::string, std::string> TServiceTest::StoredFiles(TFileArea area, std::int64_t owner) {
  if (!OnPostgreSQL())
    return FolderTree(AreaFolder(area) / std::to_string(owner));
  store::IFileStore& files = DatabaseFiles();
  const store::TFileOwner key{AreaName(area), owner};
  std::map<std::string, std::string> stored;
  // Lists the owner's names, then reads each one; a name whose read returns nothing is left out
  // instead of failing the whole listing.
  for (const std::string& name : files.List(key))
    if (std::optional<std::string> bytes = files.TryRead(key, name))
      stored[name] = std::move(*bytes);
  return stored;
}

std::map<std::string, std::string> TServiceTest::StoredFiles(TFileArea area) {
  if (!OnPostgreSQL())
    return FolderTree(AreaFolder(area));
  std::map<std::string, std::string> stored;
  // Each owner's map is re-keyed with the owner ID in front: owner 7's "0/contents.xml" becomes
  // "7/0/contents.xml". This is the shape FolderTree gives for the whole area folder, so results
  // from both stores compare alike.
  for (const std::int64_t owner : DatabaseFiles().Owners(AreaName(area)))
    for (auto& [name, bytes] : StoredFiles(area, owner))
      stored[std::to_string(owner) + "/" + name] = std::move(bytes);
  return stored;
}

std::optional<std::string> TServiceTest::StoredFile(TFileArea area, std::int64_t owner,
                                                    const std::string& name) {
  if (OnPostgreSQL())
    return DatabaseFiles().TryRead({AreaName(area), owner}, name);
  const stdfs::path file = AreaFolder(area) / std::to_string(owner) / name;
  // A missing path, or a folder with that name, is answered as no file.
  if (!stdfs::is_regular_file(file))
    return std::nullopt;
  return ReadFile(file);
}

void TServiceTest::WriteStoredFile(TFileArea area, std::int64_t owner, const std::string& name,
                                   const std::string& bytes) {
  if (OnPostgreSQL()) {
    DatabaseFiles().Write({AreaName(area), owner}, name, bytes);
    return;
  }
  const stdfs::path file = AreaFolder(area) / std::to_string(owner) / name;
  // Creates the owner folder and any patient subfolder first, so the write does not fail on a
  // missing parent.
  stdfs::create_directories(file.parent_path());
  WriteFile(file, bytes);
}

bool TServiceTest::RemoveStoredFile(TFileArea area, std::int64_t owner, const std::string& name) {
  if (OnPostgreSQL())
    return DatabaseFiles().Delete({AreaName(area), owner}, name);
  // filesystem::remove returns false when nothing was there.
  return stdfs::remove(AreaFolder(area) / std::to_string(owner) / name);
}

bool TServiceTest::OwnerStored(TFileArea area, std::int64_t owner) {
  if (OnPostgreSQL())
    return !DatabaseFiles().List({AreaName(area), owner}).empty();
  // On files an empty owner folder still counts as stored, while on PostgreSQL only a listed file
  // does.
  return stdfs::exists(AreaFolder(area) / std::to_string(owner));
}

bool TServiceTest::AreaEmpty(TFileArea area) {
  if (OnPostgreSQL())
    return DatabaseFiles().Owners(AreaName(area)).empty();
  // A missing area folder counts as empty; is_empty on its own would throw for it.
  return !stdfs::exists(AreaFolder(area)) || stdfs::is_empty(AreaFolder(area));
}

std::int64_t TServiceTest::OnlyOwner(TFileArea area) {
  std::vector<std::int64_t> owners;
  if (OnPostgreSQL()) {
    owners = DatabaseFiles().Owners(AreaName(area));
  } else if (stdfs::exists(AreaFolder(area))) {
    for (const auto& entry : stdfs::directory_iterator(AreaFolder(area)))
      if (entry.is_directory())
        owners.push_back(std::stoll(entry.path().filename().string()));
  }
  // Zero owners and several owners both throw, with the count in the message, so a test that
  // relies on its one session fails loudly.
  if (owners.size() != 1)
    throw std::runtime_error(std::to_string(owners.size()) + " owners hold files in the area");
  return owners.front();
}

} // namespace scrivana::test
