#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::store {

// Whose a file is: an area (a kind of owner, such as the records of one table) and the owner's
// number in it. Every file belongs to exactly one owner; names never reach another's files.
struct TFileOwner {
  std::string Area;
  std::int64_t Id = 0;
  bool operator==(const TFileOwner&) const = default;
};

// A name that cannot name a file of its owner: empty, rooted, holding a NUL or a ".." segment,
// ending in "/", or (in a folder) leading out of the owner's folder through a link. Raised before
// anything is read or written.
class EFileNameRefused : public std::invalid_argument {
public:
  explicit EFileNameRefused(std::string_view name)
      : std::invalid_argument(
            std::string(1, '"').append(name).append("\" cannot name a stored file")) {}
};

// The name as every file store keys it: "/"-separated segments with "." and empty segments
// dropped ("a/./b//c" is "a/b/c"); nothing for a name EFileNameRefused describes (links aside).
std::optional<std::string> NormalFileName(std::string_view name);

// Bytes written ahead of a lock by IFileStore::Stage, made visible later by Commit. Dropped
// uncommitted, they leave nothing behind.
class IStagedFile {
public:
  virtual ~IStagedFile() = default;
  // Makes the bytes the file name of owner, replacing what it held, at once for every reader.
  // The staged bytes are spent afterwards; when Commit throws they stay staged and the file keeps
  // its old content. Throws EFileNameRefused for a refused name, std::logic_error when committed
  // before.
  virtual void Commit(const TFileOwner& owner, std::string_view name) = 0;
};

// Files kept by logical name under an owner, so that records name files ("0/contents.xml")
// rather than places, and the files can live in folders or beside the records in a database.
// Names are relative, "/"-separated; the segments before the last act as folders for List.
//
// Every write is whole and atomic: a reader sees the old content or the new one, never a part,
// and a write that fails leaves the old content. A write is durable once it returns, so a record
// written afterwards never names a missing file. Names starting with "." are the store's own
// (unfinished writes) and are never listed or copied. Every call may throw the implementation's
// error for storage that does not answer (std::system_error for a folder, EStoreUnavailable for
// a database); names are checked first and refused with EFileNameRefused.
class IFileStore {
public:
  virtual ~IFileStore() = default;

  // Whether name can name a file of owner; Write would not refuse it.
  virtual bool Accepts(const TFileOwner& owner, std::string_view name) const = 0;
  // Where the file is, for messages (a folder store's path); the name is not checked.
  virtual std::string Location(const TFileOwner& owner, std::string_view name) const = 0;
  // Prepares owner to hold files (its folder); writes do this by themselves.
  virtual void MakeOwner(const TFileOwner& owner) = 0;
  virtual void Write(const TFileOwner& owner, std::string_view name, std::string_view bytes) = 0;
  // Writes bytes where Commit can later move them into any owner of the area quickly.
  virtual std::unique_ptr<IStagedFile> Stage(const TFileOwner& owner, std::string_view bytes) = 0;
  // The file's bytes; nothing when there is no file of that name (a refused name included).
  virtual std::optional<std::string> TryRead(const TFileOwner& owner,
                                             std::string_view name) const = 0;
  virtual bool Exists(const TFileOwner& owner, std::string_view name) const = 0;
  // Every file name of owner, sorted.
  virtual std::vector<std::string> List(const TFileOwner& owner) const = 0;
  // False when there was no such file.
  virtual bool Delete(const TFileOwner& owner, std::string_view name) = 0;
  // Removes every file of owner. What cannot be removed from a folder stays, silently.
  virtual void DeleteOwner(const TFileOwner& owner) = 0;
  // Writes the file fromName of from as toName of to, unless to holds the same bytes already.
  // Throws std::runtime_error when there is no source file.
  virtual void CopyFile(const TFileOwner& from, std::string_view fromName, const TFileOwner& to,
                        std::string_view toName) = 0;
  // Makes to an exact copy of from: its other files go. A file that cannot be copied from a
  // folder is skipped (the next copy takes it).
  virtual void CopyOwner(const TFileOwner& from, const TFileOwner& to) = 0;
  // The owners of area that hold files.
  virtual std::vector<std::int64_t> Owners(std::string_view area) const = 0;
  // Removes what writes that never finished left behind (a process killed while writing);
  // answers how many went.
  virtual std::size_t RemoveUnfinishedWrites() = 0;
};

} // namespace scrivana::store
