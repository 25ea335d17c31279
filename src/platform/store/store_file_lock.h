#pragma once

#include <filesystem>
#include <memory>

namespace scrivana::store {

// An exclusive lock on "<store file>.lock" (flock) for as long as the object lives, so that one
// process at a time works on a store: a second service on the same application folder, or a copy
// of the store taken while the service runs, is refused instead of writing beside the first or
// reading a store that changes under it. The kernel drops the lock when the process ends, however
// it ends; the file itself stays.
class TStoreFileLock {
public:
  // Creates the lock file when absent and takes the lock. Throws std::runtime_error when another
  // open file holds it (another process, or another store of this one on the same file),
  // std::system_error when the file cannot be opened or locked.
  explicit TStoreFileLock(const std::filesystem::path& storeFile);
  ~TStoreFileLock();
  TStoreFileLock(const TStoreFileLock&) = delete;
  TStoreFileLock& operator=(const TStoreFileLock&) = delete;

  // The lock when the lock file exists, nothing when it does not (no store was opened there since
  // locks came in, so none is open now); the folder is never changed. Throws as the constructor.
  static std::unique_ptr<TStoreFileLock> LockExisting(const std::filesystem::path& storeFile);

private:
  TStoreFileLock(const std::filesystem::path& storeFile, bool create);
  int FFd = -1;
};

} // namespace scrivana::store
