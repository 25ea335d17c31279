#include "platform/store/pg_file_store.h"

#include "platform/crypto/digest.h"
#include "platform/store/store_errors.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace scrivana::store {

namespace {

// The advisory lock instances take turns on while they make the file tables.
constexpr const char* KFileSchemaLockKey = "7320116109";
// The foreign key of a name to its content: a content still named is never deleted.
constexpr const char* KForeignKeyViolation = "23503";

using TParams = std::vector<std::optional<std::string>>;

std::string HexOf(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    hex += Digits[c >> 4];
    hex += Digits[c & 15];
  }
  return hex;
}

std::string Normal(std::string_view name) {
  std::optional<std::string> normal = NormalFileName(name);
  if (!normal)
    throw EFileNameRefused(name);
  return std::move(*normal);
}

// Runs fn with a connection of the pool, turning a database that does not answer into
// EStoreUnavailable and a refused statement into std::runtime_error, noting the database's health.
template <class TFn> auto Run(pg::TPgPool& pool, TFn&& fn) {
  try {
    auto lease = pool.Acquire();
    if constexpr (std::is_void_v<decltype(fn(*lease))>) {
      fn(*lease);
      pool.Health().NoteUp();
    } else {
      auto result = fn(*lease);
      pool.Health().NoteUp();
      return result;
    }
  } catch (const pg::EPgUnavailable& e) {
    pool.Health().NoteDown(e.what());
    throw EStoreUnavailable("The database does not answer; try again in a few seconds",
                            TPgObjectStore::RetryAfterSeconds);
  } catch (const pg::EPgStatementError& e) {
    throw std::runtime_error("the database refused a file store statement: " +
                             std::string(e.what()));
  }
}

} // namespace

struct TPgFileStore::TImpl {
  std::shared_ptr<TPgDatabase> Database;
  std::size_t ChunkBytes;

  pg::TPgPool& Pool() const { return Database->Queries; }

  void MakeSchema() {
    Run(Pool(), [](pg::TPgConnection& connection) {
      pg::TPgTransaction transaction(connection);
      connection.Exec("SELECT pg_advisory_xact_lock($1::bigint)", {KFileSchemaLockKey});
      connection.Exec("CREATE SEQUENCE IF NOT EXISTS scrivana_file_content_ids");
      connection.Exec("CREATE TABLE IF NOT EXISTS scrivana_file_contents (id bigint PRIMARY KEY, "
                      "size bigint NOT NULL, sha256 text NOT NULL, "
                      "staged timestamptz NOT NULL DEFAULT now())");
      const bool newChunks =
          connection.Exec("SELECT to_regclass('scrivana_file_chunks') IS NULL").Text(0, 0) == "t";
      connection.Exec("CREATE TABLE IF NOT EXISTS scrivana_file_chunks (content bigint NOT NULL "
                      "REFERENCES scrivana_file_contents (id) ON DELETE CASCADE, "
                      "seq integer NOT NULL, data bytea NOT NULL, PRIMARY KEY (content, seq))");
      // PDFs and images are compressed already: the server need not try again. Set once, as it
      // locks the table.
      if (newChunks)
        connection.Exec("ALTER TABLE scrivana_file_chunks ALTER COLUMN data SET STORAGE EXTERNAL");
      connection.Exec("CREATE TABLE IF NOT EXISTS scrivana_files (area text NOT NULL, "
                      "owner bigint NOT NULL, name text NOT NULL, content bigint NOT NULL "
                      "REFERENCES scrivana_file_contents (id), PRIMARY KEY (area, owner, name))");
      connection.Exec("CREATE INDEX IF NOT EXISTS scrivana_files_content ON scrivana_files "
                      "(content)");
      transaction.Commit();
    });
  }

  // Stores bytes as a new content inside the caller's transaction; answers its id. An empty
  // content has one empty piece, so that a read finds every stored file by its pieces.
  std::string StoreContent(pg::TPgConnection& connection, std::string_view bytes) const {
    const pg::TPgResult inserted =
        connection.Exec("INSERT INTO scrivana_file_contents (id, size, sha256) VALUES "
                        "(nextval('scrivana_file_content_ids'), $1::bigint, $2) RETURNING id",
                        {std::to_string(bytes.size()), HexOf(crypto::Sha256(bytes))});
    const std::string id(inserted.Text(0, 0));
    std::size_t seq = 0;
    do {
      const std::string_view piece = bytes.substr(0, ChunkBytes);
      bytes.remove_prefix(piece.size());
      connection.ExecBytes(
          "INSERT INTO scrivana_file_chunks (content, seq, data) VALUES ($1::bigint, "
          "$2::integer, $3)",
          {{id, false}, {std::to_string(seq++), false}, {piece, true}}, false);
    } while (!bytes.empty());
    return id;
  }

  // Points the name at content inside the caller's transaction; answers the content it pointed
  // at before, when another.
  static std::optional<std::string> Name(pg::TPgConnection& connection, const TFileOwner& owner,
                                         const std::string& name, const std::string& content) {
    const pg::TPgResult old = connection.Exec(
        "SELECT content FROM scrivana_files WHERE area = $1 AND owner = $2::bigint AND name = $3 "
        "FOR UPDATE",
        {owner.Area, std::to_string(owner.Id), name});
    connection.Exec("INSERT INTO scrivana_files (area, owner, name, content) VALUES "
                    "($1, $2::bigint, $3, $4::bigint) ON CONFLICT (area, owner, name) "
                    "DO UPDATE SET content = EXCLUDED.content",
                    {owner.Area, std::to_string(owner.Id), name, content});
    if (old.Rows() == 0 || old.Text(0, 0) == content)
      return std::nullopt;
    return std::string(old.Text(0, 0));
  }

  // Deletes the contents no name points at any more, after the change that unnamed them was
  // committed. One named again meanwhile stays (the foreign key refuses its deletion); one that
  // cannot be deleted now is left to RemoveUnfinishedWrites.
  void Forget(const std::vector<std::string>& contents) const {
    if (contents.empty())
      return;
    try {
      Run(Pool(), [&](pg::TPgConnection& connection) {
        for (const std::string& content : contents) {
          try {
            connection.Exec("DELETE FROM scrivana_file_contents c WHERE c.id = $1::bigint AND "
                            "NOT EXISTS (SELECT 1 FROM scrivana_files f WHERE f.content = c.id)",
                            {content});
          } catch (const pg::EPgStatementError& e) {
            if (e.SqlState() != KForeignKeyViolation)
              throw;
          }
        }
      });
    } catch (const std::exception&) {
      // The change stands; only space is lost until the next start sweeps it.
    }
  }

  void Commit(const TFileOwner& owner, const std::string& name, const std::string& content) {
    const std::optional<std::string> old = Run(Pool(), [&](pg::TPgConnection& connection) {
      pg::TPgTransaction transaction(connection);
      std::optional<std::string> replaced = Name(connection, owner, name, content);
      transaction.Commit();
      return replaced;
    });
    if (old)
      Forget({*old});
  }
};

namespace {

class TPgStagedFile final : public IStagedFile {
public:
  TPgStagedFile(std::shared_ptr<TPgFileStore::TImpl> store, std::string content)
      : FStore(std::move(store)), FContent(std::move(content)) {}
  ~TPgStagedFile() override {
    if (!FContent.empty())
      FStore->Forget({FContent});
  }
  void Commit(const TFileOwner& owner, std::string_view name) override {
    if (FContent.empty())
      throw std::logic_error("the staged file was committed before");
    FStore->Commit(owner, Normal(name), FContent);
    FContent.clear();
  }

private:
  std::shared_ptr<TPgFileStore::TImpl> FStore;
  std::string FContent; // empty once committed
};

} // namespace

TPgFileStore::TPgFileStore(std::shared_ptr<TPgDatabase> database, std::size_t chunkBytes)
    : FImpl(std::make_shared<TImpl>()) {
  if (chunkBytes == 0)
    throw std::invalid_argument("a file store piece holds at least one byte");
  FImpl->Database = std::move(database);
  FImpl->ChunkBytes = chunkBytes;
  FImpl->MakeSchema();
}

TPgFileStore::~TPgFileStore() = default;

bool TPgFileStore::Accepts(const TFileOwner&, std::string_view name) const {
  return NormalFileName(name).has_value();
}

std::string TPgFileStore::Location(const TFileOwner& owner, std::string_view name) const {
  return owner.Area + " " + std::to_string(owner.Id) + ": " + std::string(name);
}

void TPgFileStore::MakeOwner(const TFileOwner&) {}

void TPgFileStore::Write(const TFileOwner& owner, std::string_view name, std::string_view bytes) {
  const std::string normal = Normal(name);
  const std::optional<std::string> old = Run(FImpl->Pool(), [&](pg::TPgConnection& connection) {
    pg::TPgTransaction transaction(connection);
    const std::string content = FImpl->StoreContent(connection, bytes);
    std::optional<std::string> replaced = TImpl::Name(connection, owner, normal, content);
    transaction.Commit();
    return replaced;
  });
  if (old)
    FImpl->Forget({*old});
}

std::unique_ptr<IStagedFile> TPgFileStore::Stage(const TFileOwner&, std::string_view bytes) {
  std::string content = Run(FImpl->Pool(), [&](pg::TPgConnection& connection) {
    pg::TPgTransaction transaction(connection);
    std::string id = FImpl->StoreContent(connection, bytes);
    transaction.Commit();
    return id;
  });
  return std::make_unique<TPgStagedFile>(FImpl, std::move(content));
}

std::optional<std::string> TPgFileStore::TryRead(const TFileOwner& owner,
                                                 std::string_view name) const {
  const std::optional<std::string> normal = NormalFileName(name);
  if (!normal)
    return std::nullopt;
  // One statement, so one snapshot: the pieces of one content, never a mix of two writes.
  return Run(FImpl->Pool(), [&](pg::TPgConnection& connection) -> std::optional<std::string> {
    const std::string id = std::to_string(owner.Id);
    const pg::TPgResult pieces = connection.ExecBytes(
        "SELECT c.data FROM scrivana_files f JOIN scrivana_file_chunks c ON c.content = f.content "
        "WHERE f.area = $1 AND f.owner = $2::bigint AND f.name = $3 ORDER BY c.seq",
        {{owner.Area, false}, {id, false}, {*normal, false}}, true);
    if (pieces.Rows() == 0)
      return std::nullopt;
    std::size_t size = 0;
    for (int row = 0; row < pieces.Rows(); ++row)
      size += pieces.Text(row, 0).size();
    std::string bytes;
    bytes.reserve(size);
    for (int row = 0; row < pieces.Rows(); ++row)
      bytes += pieces.Text(row, 0);
    return bytes;
  });
}

bool TPgFileStore::Exists(const TFileOwner& owner, std::string_view name) const {
  const std::optional<std::string> normal = NormalFileName(name);
  if (!normal)
    return false;
  return Run(FImpl->Pool(), [&](pg::TPgConnection& connection) {
    return connection
               .Exec("SELECT 1 FROM scrivana_files WHERE area = $1 AND owner = $2::bigint AND "
                     "name = $3",
                     {owner.Area, std::to_string(owner.Id), *normal})
               .Rows() > 0;
  });
}

std::vector<std::string> TPgFileStore::List(const TFileOwner& owner) const {
  std::vector<std::string> names = Run(FImpl->Pool(), [&](pg::TPgConnection& connection) {
    const pg::TPgResult rows =
        connection.Exec("SELECT name FROM scrivana_files WHERE area = $1 AND owner = $2::bigint",
                        {owner.Area, std::to_string(owner.Id)});
    std::vector<std::string> found;
    for (int row = 0; row < rows.Rows(); ++row)
      found.emplace_back(rows.Text(row, 0));
    return found;
  });
  std::sort(names.begin(), names.end()); // bytewise, as the folder store sorts
  return names;
}

bool TPgFileStore::Delete(const TFileOwner& owner, std::string_view name) {
  const std::optional<std::string> normal = NormalFileName(name);
  if (!normal)
    return false;
  const std::vector<std::string> gone = Run(FImpl->Pool(), [&](pg::TPgConnection& connection) {
    const pg::TPgResult rows = connection.Exec(
        "DELETE FROM scrivana_files WHERE area = $1 AND owner = $2::bigint AND name = $3 "
        "RETURNING content",
        {owner.Area, std::to_string(owner.Id), *normal});
    std::vector<std::string> contents;
    for (int row = 0; row < rows.Rows(); ++row)
      contents.emplace_back(rows.Text(row, 0));
    return contents;
  });
  FImpl->Forget(gone);
  return !gone.empty();
}

void TPgFileStore::DeleteOwner(const TFileOwner& owner) {
  const std::vector<std::string> gone = Run(FImpl->Pool(), [&](pg::TPgConnection& connection) {
    const pg::TPgResult rows = connection.Exec(
        "DELETE FROM scrivana_files WHERE area = $1 AND owner = $2::bigint RETURNING content",
        {owner.Area, std::to_string(owner.Id)});
    std::vector<std::string> contents;
    for (int row = 0; row < rows.Rows(); ++row)
      contents.emplace_back(rows.Text(row, 0));
    return contents;
  });
  FImpl->Forget(gone);
}

void TPgFileStore::CopyFile(const TFileOwner& from, std::string_view fromName, const TFileOwner& to,
                            std::string_view toName) {
  const std::string source = Normal(fromName);
  const std::string target = Normal(toName);
  const std::optional<std::string> old = Run(FImpl->Pool(), [&](pg::TPgConnection& connection) {
    pg::TPgTransaction transaction(connection);
    const pg::TPgResult found = connection.Exec(
        "SELECT content FROM scrivana_files WHERE area = $1 AND owner = $2::bigint AND name = $3 "
        "FOR SHARE",
        {from.Area, std::to_string(from.Id), source});
    if (found.Rows() == 0)
      throw std::runtime_error("there is no file " + source + " to copy");
    std::optional<std::string> replaced =
        TImpl::Name(connection, to, target, std::string(found.Text(0, 0)));
    transaction.Commit();
    return replaced;
  });
  if (old)
    FImpl->Forget({*old});
}

void TPgFileStore::CopyOwner(const TFileOwner& from, const TFileOwner& to) {
  if (from == to)
    return;
  const std::vector<std::string> gone = Run(FImpl->Pool(), [&](pg::TPgConnection& connection) {
    pg::TPgTransaction transaction(connection);
    const pg::TPgResult rows = connection.Exec(
        "DELETE FROM scrivana_files WHERE area = $1 AND owner = $2::bigint RETURNING content",
        {to.Area, std::to_string(to.Id)});
    connection.Exec("INSERT INTO scrivana_files (area, owner, name, content) SELECT $3, "
                    "$4::bigint, name, content FROM scrivana_files WHERE area = $1 AND "
                    "owner = $2::bigint",
                    {from.Area, std::to_string(from.Id), to.Area, std::to_string(to.Id)});
    transaction.Commit();
    std::vector<std::string> contents;
    for (int row = 0; row < rows.Rows(); ++row)
      contents.emplace_back(rows.Text(row, 0));
    return contents;
  });
  FImpl->Forget(gone);
}

std::vector<std::int64_t> TPgFileStore::Owners(std::string_view area) const {
  return Run(FImpl->Pool(), [&](pg::TPgConnection& connection) {
    const pg::TPgResult rows =
        connection.Exec("SELECT DISTINCT owner FROM scrivana_files WHERE area = $1 ORDER BY owner",
                        {std::string(area)});
    std::vector<std::int64_t> owners;
    for (int row = 0; row < rows.Rows(); ++row)
      owners.push_back(rows.Int(row, 0));
    return owners;
  });
}

std::size_t TPgFileStore::RemoveUnfinishedWrites() {
  return Run(FImpl->Pool(), [](pg::TPgConnection& connection) {
    return static_cast<std::size_t>(
        connection
            .Exec("DELETE FROM scrivana_file_contents c WHERE c.staged < now() - interval '1 hour' "
                  "AND NOT EXISTS (SELECT 1 FROM scrivana_files f WHERE f.content = c.id)")
            .Affected());
  });
}

} // namespace scrivana::store
