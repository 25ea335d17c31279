#include "platform/store/store_file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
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

TStoreFileLock::TStoreFileLock(const std::filesystem::path& storeFile, bool create) {
  const std::filesystem::path file = LockFile(storeFile);
  do {
    FFd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  } while (FFd < 0 && errno == EINTR);
  if (FFd < 0)
    throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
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
    throw std::system_error(error, std::generic_category(), "Cannot lock " + file.string());
  }
}

TStoreFileLock::~TStoreFileLock() {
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
