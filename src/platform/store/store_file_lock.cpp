#include "platform/store/store_file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace scrivana::store {

namespace {

std::filesystem::path LockFile(const std::filesystem::path& storeFile) {
  std::filesystem::path file = storeFile;
  file += ".lock";
  return file;
}

} // namespace

TStoreFileLock::TStoreFileLock(const std::filesystem::path& storeFile)
    : TStoreFileLock(storeFile, true) {}

TStoreFileLock::TStoreFileLock(const std::filesystem::path& storeFile, bool create)
    : FFile(LockFile(storeFile)), FRemoveAtEnd(create) {
  // The holder removes the file when it lets go, so the file locked must still be the one at the
  // path once the lock is held: else it was removed meanwhile, and the lock is taken anew.
  for (;;) {
    do {
      FFd = ::open(FFile.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    } while (FFd < 0 && errno == EINTR);
    if (FFd < 0)
      throw std::system_error(errno, std::generic_category(), "Cannot open " + FFile.string());
    int result;
    do {
      result = ::flock(FFd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      const int error = errno;
      ::close(FFd);
      if (error == EWOULDBLOCK)
        throw std::runtime_error("the store " + storeFile.string() +
                                 " is open in another process (stop the service that uses it)");
      throw std::system_error(error, std::generic_category(), "Cannot lock " + FFile.string());
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(FFd, &held) == 0 && ::stat(FFile.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return;
    ::close(FFd);
    if (!create)
      throw std::runtime_error("the store " + storeFile.string() +
                               " was being closed by another process; try again");
  }
}

TStoreFileLock::~TStoreFileLock() {
  // Removed while still held, so that no other opener can lock the file and then lose it.
  if (FRemoveAtEnd)
    ::unlink(FFile.c_str());
  ::close(FFd);
}

std::unique_ptr<TStoreFileLock>
TStoreFileLock::LockExisting(const std::filesystem::path& storeFile) {
  std::error_code ec;
  if (!std::filesystem::exists(LockFile(storeFile), ec))
    return nullptr;
  return std::unique_ptr<TStoreFileLock>(new TStoreFileLock(storeFile, false));
}

} // namespace scrivana::store
