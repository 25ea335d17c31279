/*
 * Reads a whole regular file into a string through a descriptor that TDescriptor closes on every
 * exit, including the throws from Fail; TryReadFile turns those throws into nullopt.
 */
#include "platform/fs/read_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace scrivana::fs {

namespace {

[[noreturn]] void Fail(int error, const std::filesystem::path& file) {
  throw std::system_error(error, std::generic_category(), "cannot read " + file.string());
}

class TDescriptor {
public:
  explicit TDescriptor(int fd) : FFd(fd) {}
  ~TDescriptor() { ::close(FFd); }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Fd() const { return FFd; }

private:
  int FFd;
};

} // namespace

std::string ReadFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    Fail(errno, file);
  const TDescriptor descriptor(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    Fail(errno, file);
  // Opening a folder or device for reading can succeed, so the type is checked on the open
  // descriptor rather than judged from the path.
  if (!S_ISREG(status.st_mode))
    Fail(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, file);

  std::string bytes;
  // st_size only sizes the first allocation; the loop reads until read returns 0, so a file that
  // grows or shrinks meanwhile is still read to its end.
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      Fail(errno, file);
    }
    if (count == 0)
      return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

std::optional<std::string> TryReadFile(const std::filesystem::path& file) {
  try {
    return ReadFile(file);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

} // namespace scrivana::fs
