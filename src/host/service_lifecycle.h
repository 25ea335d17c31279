#pragma once

#include "audit/audit_trail.h"
#include "host/configuration.h"
#include "platform/http/http_types.h"
#include "platform/store/file_store.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace scrivana {

namespace work {
class TWorkPool;
}

namespace store {
class TObjectStore;
struct TPgDatabase;
} // namespace store
class TBuiltInFormsManager;
class TScrivanaHttpServer;
class TScrivanaLinkRestServer;

struct TStartOptions {
  std::filesystem::path ProgramFile;       // the running program, shown by diagnostics
  std::filesystem::path ApplicationFolder; // configuration, store file, locales, sessions
  std::string ListenAddress = "0.0.0.0";   // every host name
  http::THttpLimits Limits;
};

// Values fixed at start, before the first request, and only read afterwards; handed to whatever
// needs them when it is built.
struct TProcessValues {
  std::filesystem::path ApplicationFolder;
  std::int32_t LocaleId = 0;
  std::uint32_t FixtureSessionId = 0;
  bool LogRequests = false;
  std::filesystem::path LogFileName;
  bool Https = false; // the port speaks HTTPS only
};

// The service's start and stop. Everything the service serves, built in order at start and torn
// down in reverse at stop:
// configuration, the PDF pool, object store and REST server, HTTP server (its TLS certificate
// loaded, not yet listening), services, listening.
//
// The calls that render or sign PDFs (PdfCalls in the .cpp) run on the PDF pool, PdfWorkers
// threads with room for PdfQueue more calls to wait; a call that finds it full is answered 503
// with "Retry-After" and changes nothing. A waiting call holds the HTTP worker that read it, so
// the HTTP server runs FreeHttpWorkers more workers than the pool can hold: every other call
// always finds one. A start that fails throws
// with a one-line reason and leaves nothing behind: no thread, no open port, no file written.
class TdmWSMormot {
public:
  static constexpr std::string_view StoreFileName = "scrivana.json";
  static constexpr std::string_view SessionsFolderName = "sessions";
  static constexpr unsigned FreeHttpWorkers = 16;
  static constexpr unsigned PdfRetryAfterSeconds = 2;
  // The audit trails' own store beside the store file, so that the store file keeps its shape.
  static constexpr std::string_view AuditStoreFileName = "scrivana.audit.json";

  explicit TdmWSMormot(const TStartOptions& options);
  // Stops the HTTP server (no request is in progress afterwards), then flushes the store and
  // closes it. Throws when the store cannot be written; a second call does nothing.
  void Stop();
  // Stops, reporting on stderr a failure it cannot throw.
  ~TdmWSMormot();
  TdmWSMormot(const TdmWSMormot&) = delete;
  TdmWSMormot& operator=(const TdmWSMormot&) = delete;

  const TProcessValues& Values() const { return FValues; }
  std::uint16_t Port() const;

private:
  void InitApplicationDir(const std::filesystem::path& folder);
  void LoadConfiguration();
  void RegisterServices();
  // Removes the temporary files a write killed with the process left in the session folders and
  // in the folders of the registered devices, and says on stderr how many there were. In the
  // database: the contents of writes that never finished, and the files of sessions and devices
  // whose records are gone.
  void RemoveUnfinishedWrites();
  // Opens the audit trails' store and removes the trails past AuditRetentionDays.
  void OpenAuditTrail();
  // Store=postgresql: connects once, so that an unreachable database fails the start with one
  // line naming its host and database, and keeps the connections the stores share: each pool as
  // large as the number of threads that run calls (httpThreads: the HTTP workers asked for).
  void ConnectDatabase(unsigned httpThreads);

  // The process-wide built-in forms registry; declared first so that it goes last.
  std::unique_ptr<TBuiltInFormsManager> FBuiltInForms;
  // Goes after the servers whose calls run on it.
  std::unique_ptr<work::TWorkPool> FPdfPool;
  std::unique_ptr<TScrivanaHttpServer> FHttpServer;
  std::unique_ptr<TScrivanaLinkRestServer> FRestServer;
  // Store=postgresql: the connections both stores share; null with the file store.
  std::shared_ptr<store::TPgDatabase> FDatabase;
  // Session and publication files: in the database with Store=postgresql, else in the folders.
  std::shared_ptr<store::IFileStore> FFiles;
  std::unique_ptr<store::IObjectStore> FAuditStore;
  std::shared_ptr<audit::TAuditTrail> FAudit;
  std::filesystem::path FApplicationDir;
  std::string FAppPort;
  TConfiguration FConfiguration;
  TProcessValues FValues;
};

} // namespace scrivana
