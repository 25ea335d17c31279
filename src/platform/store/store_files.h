#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivana::store {

// The file steps of the store, one call each, so that tests can fail any of them. Every step
// except Remove throws std::system_error when it fails; the error text names the file but not its
// folder, because it may reach a client.
class IStoreFiles {
public:
  virtual ~IStoreFiles() = default;
  // The whole file; nullopt when it does not exist. The real read unless replaced, so that steps
  // made for failing writes still read the real files.
  virtual std::optional<std::string> Read(const std::filesystem::path& path);
  // Opens the file for ReadAt. The handle keeps reading the same bytes after the file's name is
  // renamed over or removed. Real unless replaced, as Read is.
  virtual int OpenRead(const std::filesystem::path& path);
  // Exactly `length` bytes from `offset`; a file that ends before them is an error (EIO).
  virtual std::string ReadAt(int file, std::uint64_t offset, std::size_t length);
  // Releases a handle of OpenRead; never fails.
  virtual void CloseRead(int file) noexcept;
  // Creates the file, or truncates it, for writing. Returns a handle for the calls below.
  virtual int Create(const std::filesystem::path& path) = 0;
  // Writes every byte or throws.
  virtual void Write(int file, std::string_view bytes) = 0;
  // Returns once the file's bytes are on the disk.
  virtual void Sync(int file) = 0;
  // The handle is released even when this throws.
  virtual void Close(int file) = 0;
  // Replaces `to` atomically.
  virtual void Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Returns once the folder's entries (a rename into it) are on the disk.
  virtual void SyncFolder(const std::filesystem::path& folder) = 0;
  // Best effort; a missing file is no error.
  virtual void Remove(const std::filesystem::path& path) noexcept = 0;
};

// The real steps over POSIX calls. Files are created with mode 0600: the store holds pairing
// passes.
std::shared_ptr<IStoreFiles> PosixStoreFiles();

} // namespace scrivana::store
