#pragma once

#include <filesystem>
#include <memory>

namespace scrivana::store {

// An exclusive lock on "<store file>.lock" (flock) for as long as the object lives, so that one
// process at a time works on a store: a second service on the same application folder, or a copy
// of the store taken while the service runs, is refused instead of writing beside the first or
// reading a store that changes under it. The holder removes the file when it lets go (a start
// that fails leaves nothing behind); the kernel drops the lock when the process ends, however it
// ends, and a file a killed process left is simply locked again.
class TStoreFileLock {
public:
  // Creates the lock file when absent and takes the lock. Throws std::runtime_error when another
  // open file holds it (another process, or another store of this one on the same file),
  // std::system_error when the file cannot be opened or locked.
  explicit TStoreFileLock(const std::filesystem::path& storeFile);
  ~TStoreFileLock();
  TStoreFileLock(const TStoreFileLock&) = delete;
  TStoreFileLock& operator=(const TStoreFileLock&) = delete;

  // The lock when the lock file exists, nothing when it does not (no store is open there now);
  // the folder is never changed, the file is left where it is. Throws as the constructor.
  static std::unique_ptr<TStoreFileLock> LockExisting(const std::filesystem::path& storeFile);

private:
  TStoreFileLock(const std::filesystem::path& storeFile, bool create);
  std::filesystem::path FFile;
  bool FRemoveAtEnd = false;
  int FFd = -1;
};

} // namespace scrivana::store
