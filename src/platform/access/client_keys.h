#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::access {

// One practice client's key as kept: its name, a random salt and SHA-256(salt + key), both in
// hexadecimal. The key itself is never kept.
struct TClientKeyEntry {
  std::string Name;
  std::string Salt;
  std::string Hash;
};

// Raised for a key file that does not read and for a name that cannot name a key.
class EClientKeyError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The file of client keys: one line per key, "<name> <salt> <hash>". Written atomically with mode
// 0600, so a running service reading it sees either the old or the new set.
class TClientKeyFile {
public:
  explicit TClientKeyFile(std::filesystem::path file) : FFile(std::move(file)) {}

  // A new key of 32 random bytes (43 characters, URL-safe Base64) for name, which replaces a key
  // of the same name. Names are 1 to 64 of the characters A-Z a-z 0-9 . _ -.
  std::string Add(std::string_view name) const;
  // False when no key has that name.
  bool Revoke(std::string_view name) const;
  // Every entry; none for a missing file. Throws EClientKeyError naming the file and line for a
  // line that does not read.
  std::vector<TClientKeyEntry> Read() const;

  const std::filesystem::path& File() const { return FFile; }

private:
  void Write(const std::vector<TClientKeyEntry>& entries) const;

  std::filesystem::path FFile;
};

// Answers which client a presented key belongs to. The file is read again when it changed (its
// size, time or inode), looked at no more often than recheck, so that a key added or revoked by
// another process counts within seconds without a restart. A file that does not read matches no
// key (one line on stderr) until it is mended. Safe from any number of threads.
class TClientKeys {
public:
  explicit TClientKeys(std::filesystem::path file,
                       std::chrono::milliseconds recheck = std::chrono::seconds(1));
  ~TClientKeys();
  TClientKeys(const TClientKeys&) = delete;
  TClientKeys& operator=(const TClientKeys&) = delete;

  // The name of the key, compared with every entry in constant time; nothing when none matches.
  std::optional<std::string> Match(std::string_view key) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace scrivana::access
