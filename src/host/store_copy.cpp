#include "host/store_copy.h"

#include "audit/audit_trail.h"
#include "host/configuration.h"
#include "host/failure_log.h"
#include "host/service_lifecycle.h"
#include "model/record_tables.h"
#include "platform/pg/pg_connection.h"
#include "platform/store/object_store.h"
#include "platform/store/pg_file_store.h"
#include "platform/store/pg_object_store.h"
#include "platform/store/pg_store_load.h"
#include "platform/store/store_file_lock.h"
#include "platform/store/store_files.h"
#include "platform/store/store_journal.h"
#include "sessions/content_session_manager.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace scrivana {

namespace {

namespace stdfs = std::filesystem;

// A folder of this process's own under the system's temporary folder, removed with the object.
class TPrivateFolder {
public:
  TPrivateFolder() {
    std::string pattern = (stdfs::temp_directory_path() / "scrivana-copy-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder");
    FPath = pattern;
  }
  ~TPrivateFolder() {
    std::error_code ec;
    stdfs::remove_all(FPath, ec);
  }
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;
  const stdfs::path& Path() const { return FPath; }

private:
  stdfs::path FPath;
};

// One file store of the folder, opened on a private copy of its files (the store file, its
// journal and whatever else the store keeps under its name), so that opening it, which may
// fold its journal, never writes in the source folder.
struct TSourceStore {
  std::unique_ptr<store::TObjectStore> Store;
  store::TNextIds NextIds;
};

TSourceStore OpenCopy(const stdfs::path& folder, std::string_view fileName,
                      const std::vector<store::TTableDef>& tables,
                      const stdfs::path& privateFolder) {
  for (const stdfs::directory_entry& entry : stdfs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename().string().starts_with(fileName))
      stdfs::copy_file(entry.path(), privateFolder / entry.path().filename());
  }
  const stdfs::path file = privateFolder / fileName;
  TSourceStore source;
  std::vector<std::string> names;
  for (const store::TTableDef& table : tables)
    names.push_back(table.Name);
  // The journal's header keeps each table's next ID, which a deleted record's ID may have
  // passed; the changes after it may pass it again.
  store::TJournalReader journal(*store::PosixStoreFiles(), file.string() + ".journal", names);
  source.NextIds = journal.NextIds();
  while (const auto change = journal.Next()) {
    store::TStoreId& next = source.NextIds[change->Table];
    next = std::max(next, change->Id + 1);
  }
  source.Store = std::make_unique<store::TObjectStore>(tables, file);
  return source;
}

void AddTables(std::vector<store::TLoadTable>& load, const TSourceStore& source,
               const std::vector<store::TTableDef>& tables) {
  for (const store::TTableDef& def : tables) {
    store::TLoadTable table{def, source.Store->List(def.Name), 1};
    if (const auto next = source.NextIds.find(def.Name); next != source.NextIds.end())
      table.NextId = next->second;
    load.push_back(std::move(table));
  }
}

pg::TPgConnectInfo ConnectInfo(const TStoreCopyOptions& options) {
  const TConfiguration configuration = LoadConfiguration(options.ApplicationFolder);
  pg::TPgConnectInfo info{options.DatabaseURL, {}};
  if (!configuration.DatabasePasswordFile.empty())
    info.Password = ReadDatabasePassword(configuration.DatabasePasswordFile);
  return info;
}

// The files' step, after the records that name them: every file of every session and device
// folder (uploads, signed PDFs, form PDFs, publications) into the database's file store, each read
// back equal. Folders of owners without a record are copied too; a service's start removes them
// as it removes such files anywhere.
void CopyFiles(const stdfs::path& folder, const std::shared_ptr<store::TPgDatabase>& database,
               const std::string& target, std::ostream& out) {
  const TConfiguration configuration = LoadConfiguration(folder);
  const std::shared_ptr<store::IFileStore> source = MakeFolderFileStore(
      folder / TdmWSMormot::SessionsFolderName, configuration.PublicationFolder);
  store::TPgFileStore files(database);
  std::size_t count = 0;
  std::uintmax_t bytes = 0;
  for (const std::string_view area : {SessionFileArea, DeviceFileArea}) {
    for (const std::int64_t id : source->Owners(area)) {
      const store::TFileOwner owner{std::string(area), id};
      for (const std::string& name : source->List(owner)) {
        const std::optional<std::string> content = source->TryRead(owner, name);
        if (!content)
          continue; // gone since it was listed
        files.Write(owner, name, *content);
        if (files.TryRead(owner, name) != content)
          throw std::runtime_error("the file " + source->Location(owner, name) +
                                   " did not read back equal from " + target);
        ++count;
        bytes += content->size();
      }
    }
  }
  out << "Files: " << count << (count == 1 ? " file" : " files") << " (" << bytes
      << " bytes) of the session and publication folders copied to " << target
      << " and read back equal\n";
}

} // namespace

int CopyStore(const TStoreCopyOptions& options, std::ostream& out, std::ostream& err) {
  const stdfs::path folder = options.ApplicationFolder;
  try {
    if (!stdfs::is_directory(folder))
      throw std::runtime_error("the application folder " + folder.string() + " does not exist");
    const stdfs::path storeFile = folder / TdmWSMormot::StoreFileName;
    if (!stdfs::exists(storeFile) && !stdfs::exists(storeFile.string() + ".journal"))
      throw std::runtime_error(folder.string() + " holds no file store (" +
                               std::string(TdmWSMormot::StoreFileName) + ")");
    // A service that runs on the folder holds its stores' locks: refused, rather than copying
    // stores that change meanwhile; held until the copy ends, so none starts meanwhile either.
    const auto recordsLock = store::TStoreFileLock::LockExisting(storeFile);
    const auto trailLock =
        store::TStoreFileLock::LockExisting(folder / TdmWSMormot::AuditStoreFileName);
    pg::TPgConnectInfo info = ConnectInfo(options);
    const std::string target = info.Describe();

    // Read first: a source that does not read fails before the database is touched.
    const TPrivateFolder copies;
    const TSourceStore records =
        OpenCopy(folder, TdmWSMormot::StoreFileName, StoreTables(), copies.Path());
    const TSourceStore trail =
        OpenCopy(folder, TdmWSMormot::AuditStoreFileName, audit::AuditTables(), copies.Path());
    std::vector<store::TLoadTable> load;
    AddTables(load, records, StoreTables());
    AddTables(load, trail, audit::AuditTables());
    const std::uint64_t changes = records.Store->ChangeCount() + trail.Store->ChangeCount();

    // The connection names host and database when it fails; the stores then make the schema.
    pg::TPgConnection connection(info);
    {
      auto database = std::make_shared<store::TPgDatabase>(info, 1, 1);
      const store::TPgObjectStore recordSchema(StoreTables(), database);
      const store::TPgObjectStore trailSchema(audit::AuditTables(), database);
    }
    const std::vector<store::TLoadedTable> loaded =
        store::LoadIntoEmptyPgStore(connection, std::move(load), changes);
    for (const store::TLoadedTable& table : loaded)
      out << table.Name << ": " << table.Records << (table.Records == 1 ? " record" : " records")
          << " copied to " << target << " and read back equal, next ID " << table.NextId << "\n";
    try {
      CopyFiles(folder, std::make_shared<store::TPgDatabase>(info, 1, 1), target, out);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("the records were copied, the files were not: ") +
                               e.what() + "; empty the database before copying again");
    }
    out.flush();
    return 0;
  } catch (const store::EStoreNotEmpty& e) {
    err << "ScrivanaLinkService: --copy-store: " << OneLine(e.what())
        << "; nothing was copied, the database is left as it was" << std::endl;
    return 1;
  } catch (const std::exception& e) {
    err << "ScrivanaLinkService: --copy-store: " << OneLine(e.what()) << std::endl;
    return 1;
  }
}

} // namespace scrivana
