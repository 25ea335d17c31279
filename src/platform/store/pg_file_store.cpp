#include "platform/store/pg_file_store.h"

#include "platform/crypto/digest.h"
#include "platform/store/store_errors.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace scrivana::store {

namespace {

// The advisory lock instances take turns on while they make the file tables.
constexpr const char* KFileSchemaLockKey = "7320116109";
// The foreign key of a name to its content: a content still named is never deleted.
constexpr const char* KForeignKeyViolation = "23503";

using TAccess = TPgDatabase::TAccess;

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

constexpr const char* KSavepoint = "SAVEPOINT scrivana_file";
constexpr const char* KRollbackToSavepoint = "ROLLBACK TO SAVEPOINT scrivana_file";

constexpr const char* KInsertContentSql =
    "INSERT INTO scrivana_file_contents (id, size, sha256) VALUES "
    "(nextval('scrivana_file_content_ids'), $1::bigint, $2) RETURNING id";
// The pieces follow their content's insert on the same connection: currval is its id.
constexpr const char* KInsertPieceSql =
    "INSERT INTO scrivana_file_chunks (content, seq, data) VALUES "
    "(currval('scrivana_file_content_ids'), $1::integer, $2)";
// Locks the name's row, so that a concurrent write of the name waits and the content it replaced
// is known exactly.
constexpr const char* KNamedContentSql = "SELECT content FROM scrivana_files WHERE area = $1 AND "
                                         "owner = $2::bigint AND name = $3 FOR UPDATE";
constexpr const char* KNameNewContentSql =
    "INSERT INTO scrivana_files (area, owner, name, content) VALUES "
    "($1, $2::bigint, $3, currval('scrivana_file_content_ids')) ON CONFLICT (area, owner, name) "
    "DO UPDATE SET content = EXCLUDED.content";
constexpr const char* KNameContentSql =
    "INSERT INTO scrivana_files (area, owner, name, content) VALUES "
    "($1, $2::bigint, $3, $4::bigint) ON CONFLICT (area, owner, name) "
    "DO UPDATE SET content = EXCLUDED.content";
constexpr const char* KCopyNameSql =
    "INSERT INTO scrivana_files (area, owner, name, content) SELECT $4, $5::bigint, $6, content "
    "FROM scrivana_files WHERE area = $1 AND owner = $2::bigint AND name = $3 "
    "ON CONFLICT (area, owner, name) DO UPDATE SET content = EXCLUDED.content RETURNING content";
constexpr const char* KContentOfSql =
    "SELECT content FROM scrivana_files WHERE area = $1 AND owner = $2::bigint AND name = $3";
// The content's id as text also in a binary answer.
constexpr const char* KReadSql =
    "SELECT f.content::text, c.data FROM scrivana_files f JOIN scrivana_file_chunks c ON "
    "c.content = f.content WHERE f.area = $1 AND f.owner = $2::bigint AND f.name = $3 "
    "ORDER BY c.seq";
constexpr const char* KDeleteNameSql = "DELETE FROM scrivana_files WHERE area = $1 AND "
                                       "owner = $2::bigint AND name = $3 RETURNING content";
constexpr const char* KDeleteOwnerSql =
    "DELETE FROM scrivana_files WHERE area = $1 AND owner = $2::bigint RETURNING content";
constexpr const char* KCopyOwnerSql =
    "INSERT INTO scrivana_files (area, owner, name, content) SELECT $3, $4::bigint, name, content "
    "FROM scrivana_files WHERE area = $1 AND owner = $2::bigint";
constexpr const char* KForgetAllSql =
    "DELETE FROM scrivana_file_contents c WHERE c.id = ANY($1::bigint[]) AND "
    "NOT EXISTS (SELECT 1 FROM scrivana_files f WHERE f.content = c.id)";

// Runs statements in one round trip as one unit: inside a locked section behind a savepoint (a
// failure rolls back to it and leaves the section's other writes), else as a transaction of its
// own, committed in the same round trip. Answers the statements' results.
std::vector<pg::TPgResult> ExecUnit(pg::TPgConnection& connection, bool inSection,
                                    std::vector<pg::TPgStatement> statements) {
  statements.insert(statements.begin(), {inSection ? KSavepoint : "BEGIN", {}, false});
  if (!inSection)
    statements.push_back({"COMMIT", {}, false});
  std::vector<pg::TPgResult> results;
  try {
    results = connection.ExecAll(statements);
  } catch (const pg::EPgStatementError&) {
    connection.Exec(inSection ? KRollbackToSavepoint : "ROLLBACK");
    throw;
  }
  results.erase(results.begin());
  if (!inSection)
    results.pop_back();
  return results;
}

std::vector<std::string> Column(const pg::TPgResult& rows) {
  std::vector<std::string> values;
  for (int row = 0; row < rows.Rows(); ++row)
    values.emplace_back(rows.Text(row, 0));
  return values;
}

// The content a name pointed at before a write made it point at another one, if any.
std::optional<std::string> Replaced(const pg::TPgResult& before, std::string_view now) {
  if (before.Rows() == 0 || before.Text(0, 0) == now)
    return std::nullopt;
  return std::string(before.Text(0, 0));
}

} // namespace

// Contents by id, most recently used last, at most a number of bytes; and the content each name
// was last seen pointing at, so that a read whose content is here asks only for the name's content.
// A content never changes once written, so a cached one is never stale: a name that points
// elsewhere now is found by the small statement, and an id is never given twice.
class TPgFileStore::TContentCache {
public:
  explicit TContentCache(std::size_t maxBytes) : FMaxBytes(maxBytes) {}

  std::shared_ptr<const std::string> Find(const std::string& content) {
    std::lock_guard lock(FMutex);
    const auto found = FContents.find(content);
    if (found == FContents.end())
      return nullptr;
    FOrder.splice(FOrder.end(), FOrder, found->second.Position);
    return found->second.Bytes;
  }
  void Add(const std::string& content, std::string_view bytes) {
    if (bytes.size() > FMaxBytes / 8)
      return;
    auto shared = std::make_shared<const std::string>(bytes);
    std::lock_guard lock(FMutex);
    if (FContents.contains(content))
      return;
    FOrder.push_back(content);
    FContents.emplace(content, TEntry{std::move(shared), std::prev(FOrder.end())});
    FBytes += bytes.size();
    while (FBytes > FMaxBytes) {
      const auto oldest = FContents.find(FOrder.front());
      FBytes -= oldest->second.Bytes->size();
      FContents.erase(oldest);
      FOrder.pop_front();
    }
  }
  std::optional<std::string> LastContent(const std::string& key) {
    std::lock_guard lock(FMutex);
    const auto found = FNames.find(key);
    if (found == FNames.end())
      return std::nullopt;
    return found->second;
  }
  void SetLastContent(const std::string& key, const std::string& content) {
    std::lock_guard lock(FMutex);
    // The names are small; the whole map goes when it grows large, the next reads find them anew.
    if (FNames.size() >= KMaxNames)
      FNames.clear();
    FNames[key] = content;
  }

private:
  static constexpr std::size_t KMaxNames = 65536;
  struct TEntry {
    std::shared_ptr<const std::string> Bytes;
    std::list<std::string>::iterator Position;
  };
  const std::size_t FMaxBytes;
  std::mutex FMutex;
  std::unordered_map<std::string, TEntry> FContents;
  std::list<std::string> FOrder;
  std::size_t FBytes = 0;
  std::unordered_map<std::string, std::string> FNames;
};

struct TPgFileStore::TImpl {
  std::shared_ptr<TPgDatabase> Database;
  std::size_t ChunkBytes;
  std::unique_ptr<TContentCache> Cache;

  void MakeSchema() {
    Database->RunAlone([](pg::TPgConnection& connection) {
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

  static std::string NameKey(const TFileOwner& owner, const std::string& name) {
    return owner.Area + '\0' + std::to_string(owner.Id) + '\0' + name;
  }

  // The statements that store bytes as a new content, which the statements after them on the
  // connection reach as currval('scrivana_file_content_ids'). An empty content has one empty
  // piece, so that a read finds every stored file by its pieces. The bytes must outlive the run.
  void StoreContent(std::vector<pg::TPgStatement>& statements, std::string_view bytes) const {
    statements.push_back(
        {KInsertContentSql, {std::to_string(bytes.size()), HexOf(crypto::Sha256(bytes))}});
    std::size_t seq = 0;
    do {
      const std::string_view piece = bytes.substr(0, ChunkBytes);
      bytes.remove_prefix(piece.size());
      statements.push_back({KInsertPieceSql, {std::to_string(seq++)}, true, {piece}});
    } while (!bytes.empty());
  }

  // Deletes the contents no name points at any more, once the change that unnamed them was
  // committed (with the thread's locked section, when one is open: the contents a section
  // unnamed go in one statement after its COMMIT). One named again meanwhile stays (the foreign
  // key refuses its deletion); one that cannot be deleted now is left to RemoveUnfinishedWrites.
  void Forget(std::vector<std::string> contents) const {
    if (contents.empty())
      return;
    std::vector<std::string>& pending = ThreadForgets[this];
    const bool first = pending.empty();
    pending.insert(pending.end(), contents.begin(), contents.end());
    if (!first)
      return;
    Database->AfterCommit([database = Database, store = this](bool committed) {
      const auto found = ThreadForgets.find(store);
      if (found == ThreadForgets.end())
        return;
      const std::vector<std::string> gone = std::move(found->second);
      ThreadForgets.erase(found);
      if (committed)
        Delete(*database, gone);
    });
  }

  static void Delete(TPgDatabase& database, const std::vector<std::string>& contents) noexcept {
    try {
      database.RunAlone([&](pg::TPgConnection& connection) {
        std::string ids = "{";
        for (const std::string& content : contents)
          ids += (ids.size() > 1 ? "," : "") + content;
        ids += "}";
        try {
          connection.ExecPrepared(KForgetAllSql, {ids});
        } catch (const pg::EPgStatementError& e) {
          if (e.SqlState() != KForeignKeyViolation)
            throw;
          // One of them was named again meanwhile: the others go one by one.
          for (const std::string& content : contents) {
            try {
              connection.ExecPrepared(KForgetAllSql, {"{" + content + "}"});
            } catch (const pg::EPgStatementError& each) {
              if (each.SqlState() != KForeignKeyViolation)
                throw;
            }
          }
        }
      });
    } catch (const std::exception&) {
      // The change stands; only space is lost until the next start sweeps it.
    }
  }

  // The contents this thread's writes unnamed in each store, until its section ends.
  static thread_local std::unordered_map<const TImpl*, std::vector<std::string>> ThreadForgets;

  void Commit(const TFileOwner& owner, const std::string& name, const std::string& content) {
    const std::string id = std::to_string(owner.Id);
    const std::optional<std::string> old =
        Database->Run(TAccess::Write, [&](pg::TPgConnection& connection, bool inSection) {
          const auto results = ExecUnit(connection, inSection,
                                        {{KNamedContentSql, {owner.Area, id, name}},
                                         {KNameContentSql, {owner.Area, id, name, content}}});
          return Replaced(results[0], content);
        });
    Cache->SetLastContent(NameKey(owner, name), content);
    if (old)
      Forget({*old});
  }
};

thread_local std::unordered_map<const TPgFileStore::TImpl*, std::vector<std::string>>
    TPgFileStore::TImpl::ThreadForgets;

namespace {

class TPgStagedFile final : public IStagedFile {
public:
  TPgStagedFile(std::shared_ptr<TPgFileStore::TImpl> store, std::string content)
      : FStore(std::move(store)), FContent(std::move(content)) {}
  // Never named, so gone at once, also inside a section.
  ~TPgStagedFile() override {
    if (!FContent.empty())
      TPgFileStore::TImpl::Delete(*FStore->Database, {FContent});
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

TPgFileStore::TPgFileStore(std::shared_ptr<TPgDatabase> database, std::size_t chunkBytes,
                           std::size_t cacheBytes)
    : FImpl(std::make_shared<TImpl>()) {
  if (chunkBytes == 0)
    throw std::invalid_argument("a file store piece holds at least one byte");
  FImpl->Database = std::move(database);
  FImpl->ChunkBytes = chunkBytes;
  FImpl->Cache = std::make_unique<TContentCache>(cacheBytes);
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
  const std::string id = std::to_string(owner.Id);
  std::vector<pg::TPgStatement> statements;
  FImpl->StoreContent(statements, bytes);
  statements.push_back({KNamedContentSql, {owner.Area, id, normal}});
  statements.push_back({KNameNewContentSql, {owner.Area, id, normal}});
  const auto [content, old] =
      FImpl->Database->Run(TAccess::Write, [&](pg::TPgConnection& connection, bool inSection) {
        const auto results = ExecUnit(connection, inSection, statements);
        std::string written(results.front().Text(0, 0));
        std::optional<std::string> replaced = Replaced(results[results.size() - 2], written);
        return std::pair(std::move(written), std::move(replaced));
      });
  FImpl->Cache->Add(content, bytes);
  FImpl->Cache->SetLastContent(TImpl::NameKey(owner, normal), content);
  if (old)
    FImpl->Forget({*old});
}

std::unique_ptr<IStagedFile> TPgFileStore::Stage(const TFileOwner&, std::string_view bytes) {
  std::vector<pg::TPgStatement> statements;
  FImpl->StoreContent(statements, bytes);
  // Ahead of the section that names it, and committed on its own: the large bytes never hold a
  // section's locks.
  std::string content = FImpl->Database->RunAlone([&](pg::TPgConnection& connection) {
    return std::string(ExecUnit(connection, false, statements).front().Text(0, 0));
  });
  return std::make_unique<TPgStagedFile>(FImpl, std::move(content));
}

std::optional<std::string> TPgFileStore::TryRead(const TFileOwner& owner,
                                                 std::string_view name) const {
  const std::optional<std::string> normal = NormalFileName(name);
  if (!normal)
    return std::nullopt;
  const std::string id = std::to_string(owner.Id);
  const std::string key = TImpl::NameKey(owner, *normal);
  TContentCache& cache = *FImpl->Cache;
  const auto joined = [](const pg::TPgResult& pieces, int column) {
    std::size_t size = 0;
    for (int row = 0; row < pieces.Rows(); ++row)
      size += pieces.Text(row, column).size();
    std::string bytes;
    bytes.reserve(size);
    for (int row = 0; row < pieces.Rows(); ++row)
      bytes += pieces.Text(row, column);
    return bytes;
  };
  return FImpl->Database->Run(
      TAccess::Read, [&](pg::TPgConnection& connection, bool) -> std::optional<std::string> {
        const std::optional<std::string> last = cache.LastContent(key);
        if (last && cache.Find(*last)) {
          // Likely kept: only the name's content is asked for.
          const pg::TPgResult named =
              connection.ExecPrepared(KContentOfSql, {owner.Area, id, *normal});
          if (named.Rows() == 0)
            return std::nullopt;
          if (const auto bytes = cache.Find(std::string(named.Text(0, 0))))
            return *bytes;
          // Another content now, which may go before its pieces are read on their own: read
          // with the name again.
        }
        // One statement, so one snapshot: the pieces of one content, never a mix of two writes.
        const pg::TPgResult pieces = connection.ExecBytes(
            KReadSql, {{owner.Area, false}, {id, false}, {*normal, false}}, true);
        if (pieces.Rows() == 0)
          return std::nullopt;
        const std::string content(pieces.Text(0, 0));
        std::string bytes = joined(pieces, 1);
        cache.Add(content, bytes);
        cache.SetLastContent(key, content);
        return bytes;
      });
}

bool TPgFileStore::Exists(const TFileOwner& owner, std::string_view name) const {
  const std::optional<std::string> normal = NormalFileName(name);
  if (!normal)
    return false;
  return FImpl->Database->Run(TAccess::Read, [&](pg::TPgConnection& connection, bool) {
    return connection.ExecPrepared(KContentOfSql, {owner.Area, std::to_string(owner.Id), *normal})
               .Rows() > 0;
  });
}

std::vector<std::string> TPgFileStore::List(const TFileOwner& owner) const {
  std::vector<std::string> names =
      FImpl->Database->Run(TAccess::Read, [&](pg::TPgConnection& connection, bool) {
        return Column(connection.ExecPrepared(
            "SELECT name FROM scrivana_files WHERE area = $1 AND owner = $2::bigint",
            {owner.Area, std::to_string(owner.Id)}));
      });
  std::sort(names.begin(), names.end()); // bytewise, as the folder store sorts
  return names;
}

bool TPgFileStore::Delete(const TFileOwner& owner, std::string_view name) {
  const std::optional<std::string> normal = NormalFileName(name);
  if (!normal)
    return false;
  std::vector<std::string> gone =
      FImpl->Database->Run(TAccess::Write, [&](pg::TPgConnection& connection, bool) {
        return Column(connection.ExecPrepared(KDeleteNameSql,
                                              {owner.Area, std::to_string(owner.Id), *normal}));
      });
  const bool deleted = !gone.empty();
  FImpl->Forget(std::move(gone));
  return deleted;
}

void TPgFileStore::DeleteOwner(const TFileOwner& owner) {
  FImpl->Forget(FImpl->Database->Run(TAccess::Write, [&](pg::TPgConnection& connection, bool) {
    return Column(connection.ExecPrepared(KDeleteOwnerSql, {owner.Area, std::to_string(owner.Id)}));
  }));
}

void TPgFileStore::CopyFile(const TFileOwner& from, std::string_view fromName, const TFileOwner& to,
                            std::string_view toName) {
  const std::string source = Normal(fromName);
  const std::string target = Normal(toName);
  const std::string toId = std::to_string(to.Id);
  const auto [content, old] =
      FImpl->Database->Run(TAccess::Write, [&](pg::TPgConnection& connection, bool inSection) {
        const auto results = ExecUnit(
            connection, inSection,
            {{KNamedContentSql, {to.Area, toId, target}},
             {KCopyNameSql, {from.Area, std::to_string(from.Id), source, to.Area, toId, target}}});
        if (results[1].Rows() == 0)
          throw std::runtime_error("there is no file " + source + " to copy");
        std::string copied(results[1].Text(0, 0));
        std::optional<std::string> replaced = Replaced(results[0], copied);
        return std::pair(std::move(copied), std::move(replaced));
      });
  FImpl->Cache->SetLastContent(TImpl::NameKey(to, target), content);
  if (old)
    FImpl->Forget({*old});
}

void TPgFileStore::CopyOwner(const TFileOwner& from, const TFileOwner& to) {
  if (from == to)
    return;
  FImpl->Forget(FImpl->Database->Run(TAccess::Write, [&](pg::TPgConnection& connection,
                                                         bool inSection) {
    const std::string toId = std::to_string(to.Id);
    return Column(ExecUnit(connection, inSection,
                           {{KDeleteOwnerSql, {to.Area, toId}},
                            {KCopyOwnerSql, {from.Area, std::to_string(from.Id), to.Area, toId}}})
                      .front());
  }));
}

std::vector<std::int64_t> TPgFileStore::Owners(std::string_view area) const {
  return FImpl->Database->Run(TAccess::Read, [&](pg::TPgConnection& connection, bool) {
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
  return FImpl->Database->RunAlone([](pg::TPgConnection& connection) {
    return static_cast<std::size_t>(
        connection
            .Exec("DELETE FROM scrivana_file_contents c WHERE c.staged < now() - interval '1 hour' "
                  "AND NOT EXISTS (SELECT 1 FROM scrivana_files f WHERE f.content = c.id)")
            .Affected());
  });
}

} // namespace scrivana::store
