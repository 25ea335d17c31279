#pragma once

#include "platform/store/file_store.h"
#include "platform/store/pg_object_store.h"

#include <cstddef>
#include <memory>

namespace scrivana::store {

// Files in the database beside the records, so that every instance on it reads every file:
//   scrivana_file_contents  id, size, sha256 (hex), staged (when written): one stored content
//   scrivana_file_chunks    content, seq, data bytea: the content in pieces of ChunkBytes
//   scrivana_files          area, owner, name -> content: the names, one row each
// Contents are bytea pieces rather than large objects: rows are removed with their content by
// ON DELETE CASCADE and dumped, copied and permitted like any table, where large objects need
// their own unlinking, cleanup tool and privileges; pieces of 1 MiB keep each value far below
// the server's limits and let a read stream them in order. A name points at a content, so copying
// a file or a whole owner (a publication) copies rows of names, never the bytes.
//
// Every call runs on the connection of the thread's open locked section on the database, when it
// has one (TPgDatabase::Run): its writes, deletes and copies are then part of the section's
// transaction and commit together with the records written in it, or not at all (a lost
// connection or a failed COMMIT loses both, and the call's commit scope answers it), and its reads
// see the section's own writes. A write that fails in a section is rolled back to where it began
// and leaves the section's other writes. Outside a section a write stores its content and points
// the name at it in one transaction of its own, acknowledged once the commit answered. Either way
// a write is one round trip, and a write that fails leaves the name on its old content.
// Staging commits the content alone, ahead of any section; Commit then only points the name at it
// (in the section, when one is open). A content no name points at any more is deleted once the
// change that unnamed it committed; RemoveUnfinishedWrites deletes those that a failure left
// (staged more than an hour ago and never named). When the server cannot be reached a call throws
// EStoreUnavailable.
//
// Reads keep contents in memory, keyed by the content's id (a content never changes once written
// and an id is never given twice), at most cacheBytes: a read whose name still points at a kept
// content asks the server only for the name's content, one small statement; any other read is one
// statement for the name and the pieces together.
class TPgFileStore final : public IFileStore {
public:
  static constexpr std::size_t DefaultChunkBytes = 1 << 20;
  static constexpr std::size_t DefaultCacheBytes = 64 << 20;

  // Creates the tables when absent. Throws EStoreUnavailable when the database cannot be reached.
  // cacheBytes bounds the contents kept in memory for reads (none larger than an eighth of it).
  explicit TPgFileStore(std::shared_ptr<TPgDatabase> database,
                        std::size_t chunkBytes = DefaultChunkBytes,
                        std::size_t cacheBytes = DefaultCacheBytes);
  ~TPgFileStore() override;

  bool Accepts(const TFileOwner& owner, std::string_view name) const override;
  std::string Location(const TFileOwner& owner, std::string_view name) const override;
  void MakeOwner(const TFileOwner& owner) override;
  void Write(const TFileOwner& owner, std::string_view name, std::string_view bytes) override;
  std::unique_ptr<IStagedFile> Stage(const TFileOwner& owner, std::string_view bytes) override;
  std::optional<std::string> TryRead(const TFileOwner& owner, std::string_view name) const override;
  bool Exists(const TFileOwner& owner, std::string_view name) const override;
  std::vector<std::string> List(const TFileOwner& owner) const override;
  bool Delete(const TFileOwner& owner, std::string_view name) override;
  void DeleteOwner(const TFileOwner& owner) override;
  void CopyFile(const TFileOwner& from, std::string_view fromName, const TFileOwner& to,
                std::string_view toName) override;
  void CopyOwner(const TFileOwner& from, const TFileOwner& to) override;
  std::vector<std::int64_t> Owners(std::string_view area) const override;
  std::size_t RemoveUnfinishedWrites() override;

  struct TImpl;
  class TContentCache;

private:
  std::shared_ptr<TImpl> FImpl; // shared with the staged files it hands out
};

} // namespace scrivana::store
