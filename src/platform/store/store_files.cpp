/*
 * Carries out the store's file steps over POSIX descriptors. The read steps (Read, OpenRead,
 * ReadAt, CloseRead) are defined on the interface itself, so a replacement class keeps them unless
 * it overrides them. The write steps live in a private class that is reached only through
 * PosixStoreFiles. open, read, write and pread are retried when a signal interrupts them (EINTR).
 * Every failure except in Remove and CloseRead becomes a std::system_error carrying errno.
 */
#include "platform/store/store_files.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace scrivana::store {

namespace {

// Only path.filename() enters the message, so the folder stays out of it: reading "a/b/store.json"
// fails as "Cannot read store.json".
[[noreturn]] void ThrowErrno(int error, std::string_view action,
                             const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(),
                          std::string(action) + " " + path.filename().string());
}

class TPosixStoreFiles final : public IStoreFiles {
public:
  int Create(const std::filesystem::path& path) override {
    int fd;
    do {
      // O_TRUNC empties a file that already exists; the 0600 mode applies only when open creates
      // the file.
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
      ThrowErrno(errno, "Cannot create", path);
    return fd;
  }

  void Write(int file, std::string_view bytes) override {
    while (!bytes.empty()) {
      // write may take fewer bytes than asked, so each pass drops what was written and sends the
      // rest; empty input makes no call at all.
      const ssize_t written = ::write(file, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR)
          continue;
        throw std::system_error(errno, std::generic_category(), "Cannot write the store file");
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void Sync(int file) override {
    if (::fsync(file) != 0)
      throw std::system_error(errno, std::generic_category(), "Cannot sync the store file");
  }

  void Close(int file) override {
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    if (::close(file) != 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "Cannot close the store file");
  }

  void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0)
      ThrowErrno(errno, "Cannot rename the store file over", to);
  }

  void SyncFolder(const std::filesystem::path& folder) override {
    // A folder can only be synced through a descriptor of its own, opened read-only here.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      throw std::system_error(errno, std::generic_category(), "Cannot open the store folder");
    const int result = ::fsync(fd);
    // errno is saved before close, which could overwrite it.
    const int error = errno;
    ::close(fd);
    if (result != 0)
      throw std::system_error(error, std::generic_category(), "Cannot sync the store folder");
  }

  // Every error is ignored, so a missing file is no error.
  void Remove(const std::filesystem::path& path) noexcept override { ::unlink(path.c_str()); }
};

} // namespace

std::optional<std::string> IStoreFiles::Read(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Only a missing file reads as nullopt; any other failure to open throws, unlike OpenRead, which
  // throws for a missing file too.
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    ThrowErrno(errno, "Cannot read", path);
  }
  std::string text;
  // One allocation of the right size: the store file can be tens of megabytes.
  struct stat info {};
  // The size from fstat only reserves memory. If fstat fails or reports 0, the loop still reads
  // until read returns 0.
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0)
      break;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      // errno is saved before close can change it.
      const int error = errno;
      ::close(fd);
      ThrowErrno(error, "Cannot read", path);
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

int IStoreFiles::OpenRead(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    ThrowErrno(errno, "Cannot read", path);
  return fd;
}

// pread leaves the descriptor's own offset alone, so ReadAt calls on one handle do not disturb
// each other. A return of 0 means the file ended early: with length 10 and 6 bytes left, the
// second pread returns 0 and the call throws EIO. A length of 0 returns an empty string without
// reading.
std::string IStoreFiles::ReadAt(int file, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got =
        ::pread(file, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      throw std::system_error(got < 0 ? errno : EIO, std::generic_category(),
                              "Cannot read a record of the store file");
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

void IStoreFiles::CloseRead(int file) noexcept {
  ::close(file);
}

std::shared_ptr<IStoreFiles> PosixStoreFiles() {
  // A function-local static is made once, even with concurrent first calls, so every caller shares
  // this one instance.
  static const std::shared_ptr<IStoreFiles> files = std::make_shared<TPosixStoreFiles>();
  return files;
}

} // namespace scrivana::store
