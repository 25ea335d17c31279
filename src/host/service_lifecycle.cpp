#include "host/service_lifecycle.h"

#include "builtin/built_in_form_fp17.h"
#include "builtin/built_in_forms_manager.h"
#include "host/access_guard.h"
#include "host/call_audit.h"
#include "host/failure_log.h"
#include "host/locale_manager_service.h"
#include "host/publication_endpoint.h"
#include "host/scrivana_http_server.h"
#include "host/scrivana_link_rest_server.h"
#include "host/session_file_endpoints.h"
#include "host/version_manager_service.h"
#include "model/model_registration.h"
#include "model/record_tables.h"
#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/fs/atomic_file.h"
#include "platform/pg/pg_connection.h"
#include "platform/store/object_store.h"
#include "platform/store/pg_file_store.h"
#include "platform/store/pg_object_store.h"
#include "platform/work/heap_release.h"
#include "platform/work/work_pool.h"
#include "reports/report_engine.h"
#include "services/pdf_verification_endpoint.h"
#include "services/services_registration.h"
#include "sessions/content_session_manager.h"
#include "signing/signing_credentials.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace scrivana {

namespace {

bool IsLoopbackAddress(std::string_view address) {
  return address.starts_with("127.") || address == "::1" || address == "localhost";
}

// The calls that read, render or sign PDFs; all others never wait for the PDF pool.
constexpr std::string_view PdfCalls[] = {"DocumentManager.GetPage", "FormManager.GetPDF",
                                         "FormManager.GetSignedPDF", "signPDF",
                                         "DocumentManager.VerifyPDF"};

constexpr std::string_view PdfBusyText =
    "The service is busy with other PDF work; try again in a few seconds";

rest::TCallRunner RunOn(work::TWorkPool& pool) {
  return [&pool](const std::function<void()>& call) {
    if (!pool.TryRun(call))
      throw rest::EServiceUnavailable(std::string(PdfBusyText), TdmWSMormot::PdfRetryAfterSeconds);
  };
}

} // namespace

TdmWSMormot::TdmWSMormot(const TStartOptions& options) {
  InitApplicationDir(options.ApplicationFolder);
  // The configuration is read before anything is opened, so a value that fails its rule stops
  // the start before the store file is touched.
  LoadConfiguration();

  // Class registrations come before anything that reads a stored or posted object.
  RegisterModelClasses();
  FBuiltInForms = std::make_unique<TBuiltInFormsManager>();
  RegisterFP17BuiltInForms(FConfiguration.LocaleId);
  // fontconfig reads its configuration and font list once here, not in the first renders.
  reports::TReportEngine::WarmUp();
  // Memory that PDF work freed goes back to the system whenever the pool falls idle.
  FPdfPool = std::make_unique<work::TWorkPool>(
      work::TWorkPoolLimits{FConfiguration.PdfWorkers, FConfiguration.PdfQueue},
      work::ReturnFreeHeapToSystem);

  if (FConfiguration.PostgreSQLStore) {
    ConnectDatabase(options.Limits.Threads);
    FRestServer = std::make_unique<TScrivanaLinkRestServer>(
        RecordTables({.RequireDeviceSecret = FConfiguration.AccessControl}),
        std::make_unique<store::TPgObjectStore>(StoreTables(), FDatabase), options.ProgramFile);
    FFiles = std::make_shared<store::TPgFileStore>(FDatabase);
  } else {
    FRestServer = std::make_unique<TScrivanaLinkRestServer>(
        StoreTables(), RecordTables({.RequireDeviceSecret = FConfiguration.AccessControl}),
        FApplicationDir / StoreFileName, options.ProgramFile);
  }
  FRestServer->SetStaticFolder(FConfiguration.StaticFolder);
  FRestServer->SetExchangeFolder(FConfiguration.ExchangeFolder);
  FRestServer->SetPublicationFolder(FConfiguration.PublicationFolder);
  if (!FFiles)
    FFiles =
        MakeFolderFileStore(FApplicationDir / SessionsFolderName, FRestServer->PublicationFolder());

  RemoveUnfinishedWrites();
  OpenAuditTrail();

  // The session managers make the sessions folder; a start that fails after them removes it
  // again when it was made here, so that a failed start leaves no file behind.
  const std::filesystem::path sessionsFolder = FApplicationDir / SessionsFolderName;
  std::error_code ec;
  const bool sessionsFolderExisted = std::filesystem::exists(sessionsFolder, ec);
  try {
    // Made before the services, which may already warn on stderr: a TLS certificate that does
    // not load fails the start with its one line.
    auto log = FValues.LogRequests ? std::make_unique<TRequestLog>(FValues.LogFileName) : nullptr;
    std::optional<http::TTlsFiles> tls;
    if (FValues.Https)
      tls = http::TTlsFiles{FConfiguration.TLSCertificateFile, FConfiguration.TLSKeyFile};
    http::THttpLimits limits = options.Limits;
    limits.Threads = std::max<unsigned>(
        limits.Threads, FConfiguration.PdfWorkers + static_cast<unsigned>(FConfiguration.PdfQueue) +
                            FreeHttpWorkers);
    FHttpServer = std::make_unique<TScrivanaHttpServer>(FRestServer->Rest(), std::move(log), "*",
                                                        limits, tls);
    RegisterServices();
    TAccessGuard::CheckRoutes(FRestServer->Rest());
    if (FAudit)
      FRestServer->Rest().SetCallObserver(
          [audit = std::make_shared<TCallAudit>(
               FRestServer->Store(), FAudit,
               std::chrono::seconds(FConfiguration.AuditRefusalWindowSeconds))](
              const http::THttpRequest& request, const rest::TCallTarget& target,
              const rest::TCallContext& call,
              const rest::TCallOutcome& outcome) { (*audit)(request, target, call, outcome); });
    FRestServer->Rest().SetTrustedProxies(FConfiguration.TrustedProxies);
    if (FConfiguration.AccessControl) {
      auto guard =
          std::make_shared<TAccessGuard>(FRestServer->Store(), FApplicationDir / ClientKeyFileName);
      FRestServer->Rest().SetCallGuard(
          [guard](const http::THttpRequest& request, const rest::TCallTarget& target,
                  rest::TCallContext& call) { return (*guard)(request, target, call); });
    }
    FHttpServer->Listen(options.ListenAddress, FConfiguration.PortNumber);
    if (!FConfiguration.AccessControl && !IsLoopbackAddress(options.ListenAddress))
      std::cerr << "ScrivanaLinkService: warning: listening on " << options.ListenAddress
                << " without access control: anyone who reaches the port reads and changes "
                   "every session (set AccessControl=true)"
                << std::endl;
  } catch (...) {
    FHttpServer.reset();
    FRestServer.reset();
    FAudit.reset();
    FAuditStore.reset();
    FFiles.reset();
    FDatabase.reset();
    if (!sessionsFolderExisted)
      std::filesystem::remove(sessionsFolder, ec); // only while still empty
    throw;
  }
}

void TdmWSMormot::Stop() {
  FHttpServer.reset();
  if (FRestServer) {
    FRestServer->Flush();
  }
  FRestServer.reset();
  FAudit.reset();
  if (FAuditStore)
    FAuditStore->Flush();
  FAuditStore.reset();
}

TdmWSMormot::~TdmWSMormot() {
  try {
    Stop();
  } catch (const std::exception& e) {
    std::cerr << "ScrivanaLinkService: " << OneLine(e.what()) << std::endl;
  }
}

std::uint16_t TdmWSMormot::Port() const {
  return FHttpServer->Port();
}

void TdmWSMormot::RemoveUnfinishedWrites() {
  std::size_t removed = 0;
  if (FDatabase) {
    removed = FFiles->RemoveUnfinishedWrites();
    // The owners are listed before the records: files are written only while their record is
    // stored, so an owner whose record is missing after that is one that was deleted.
    std::size_t orphans = 0;
    const auto sweep = [&](std::string_view area, std::string_view table) {
      const std::vector<std::int64_t> owners = FFiles->Owners(area);
      std::vector<std::int64_t> records;
      for (const store::TStoredRecord& record : FRestServer->Store().List(table))
        records.push_back(record.Id);
      for (const std::int64_t owner : owners)
        if (std::find(records.begin(), records.end(), owner) == records.end()) {
          FFiles->DeleteOwner({std::string(area), owner});
          ++orphans;
        }
    };
    sweep(SessionFileArea, TSQLContentSession::TableName);
    sweep(DeviceFileArea, TSQLDevice::TableName);
    if (orphans > 0)
      std::cerr << "ScrivanaLinkService: removed the files of " << orphans
                << " sessions and devices whose records are gone" << std::endl;
  } else {
    // Every file the service writes in these folders goes through a temporary name and a rename:
    // what is left under such a name was being written when the process died.
    removed = fs::RemoveTemporaryFiles(FApplicationDir / SessionsFolderName);
    for (const store::TStoredRecord& device : FRestServer->Store().List(TSQLDevice::TableName))
      removed +=
          fs::RemoveTemporaryFiles(FRestServer->PublicationFolder() / std::to_string(device.Id));
  }
  if (removed > 0)
    std::cerr << "ScrivanaLinkService: removed " << removed
              << " temporary files of writes an earlier run did not finish" << std::endl;
}

void TdmWSMormot::OpenAuditTrail() {
  if (FDatabase)
    // A counter of its own: audit writes leave the records' "Server-InternalState" alone.
    FAuditStore = std::make_unique<store::TPgObjectStore>(audit::AuditTables(), FDatabase,
                                                          "scrivana_audit_changes");
  else
    FAuditStore = std::make_unique<store::TObjectStore>(audit::AuditTables(),
                                                        FApplicationDir / AuditStoreFileName);
  audit::TAuditSettings settings;
  settings.RetentionDays = FConfiguration.AuditRetentionDays;
  settings.ReportSigning = TSigningSettings::InFolder(FApplicationDir);
  settings.ReportSigning.CertificatePasswordFile = FConfiguration.CertificatePasswordFile;
  settings.ReportSigning.SignatureDataPublicKey = FConfiguration.SignatureDataPublicKey;
  FAudit = std::make_shared<audit::TAuditTrail>(*FAuditStore, std::move(settings));
  FAudit->SetRecording(FConfiguration.AuditTrail);
  if (const std::size_t pruned = FAudit->Prune(); pruned > 0)
    std::cerr << "ScrivanaLinkService: removed " << pruned
              << " audit trails of sessions deleted more than " << FConfiguration.AuditRetentionDays
              << " days ago" << std::endl;
}

void TdmWSMormot::ConnectDatabase(unsigned httpThreads) {
  pg::TPgConnectInfo info{FConfiguration.DatabaseURL, {}};
  if (!FConfiguration.DatabasePasswordFile.empty())
    info.Password = ReadDatabasePassword(FConfiguration.DatabasePasswordFile);
  // Describe() checks that the URL reads; the probe names host and database when it fails.
  info.Describe();
  { const pg::TPgConnection probe(info); }
  // Each thread that runs calls (the HTTP workers, as many as the server will run, and the PDF
  // workers) uses at most one connection of each pool at a time: so no call waits for one.
  const std::size_t threads =
      std::max<std::size_t>(httpThreads,
                            FConfiguration.PdfWorkers + FConfiguration.PdfQueue + FreeHttpWorkers) +
      FConfiguration.PdfWorkers;
  FDatabase = std::make_shared<store::TPgDatabase>(std::move(info), threads, threads);
}

void TdmWSMormot::InitApplicationDir(const std::filesystem::path& folder) {
  std::error_code ec;
  FApplicationDir = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), ec);
  if (ec || !std::filesystem::is_directory(FApplicationDir, ec)) {
    throw std::runtime_error("the application folder " + folder.string() + " does not exist");
  }
  FValues.ApplicationFolder = FApplicationDir;
}

void TdmWSMormot::LoadConfiguration() {
  FConfiguration = scrivana::LoadConfiguration(FApplicationDir);
  FValues.LocaleId = FConfiguration.LocaleId;
  FValues.FixtureSessionId = FConfiguration.FixtureSessionId;
  FValues.LogRequests = FConfiguration.LogRequests;
  FValues.LogFileName = FConfiguration.LogFileName;
  FValues.Https = !FConfiguration.TLSCertificateFile.empty();
  FAppPort = FConfiguration.Port;
}

// Each service is one shared instance serving every caller for the life of the REST server. The
// session-bound services come first (RegisterServices of services/ says which, in which order),
// each with its own session manager over the store; then the session file endpoints, the
// version and the locale services.
void TdmWSMormot::RegisterServices() {
  auto& rest = FRestServer->Rest();
  TContentSessionSettings settings;
  settings.SessionsFolder = FApplicationDir / SessionsFolderName;
  settings.PublicationFolder = FRestServer->PublicationFolder();
  settings.ExchangeFolder = FRestServer->ExchangeFolder();
  settings.FixtureSessionId = FValues.FixtureSessionId;
  settings.LocaleId = FValues.LocaleId;
  settings.Files = FFiles;
  scrivana::RegisterServices(rest, settings, FAudit);
  TSigningSettings signing = TSigningSettings::InFolder(FApplicationDir);
  signing.CertificatePasswordFile = FConfiguration.CertificatePasswordFile;
  signing.SignatureDataPublicKey = FConfiguration.SignatureDataPublicKey;
  signing.LongTerm.TimestampURL = FConfiguration.TimestampURL;
  signing.LongTerm.TimestampPolicy = FConfiguration.TimestampPolicy;
  signing.LongTerm.EmbedValidationData = FConfiguration.EmbedValidationData;
  signing.LongTerm.ArchiveTimestamp = FConfiguration.ArchiveTimestamp;
  signing.LongTerm.Http.Timeout = std::chrono::seconds(FConfiguration.OutgoingTimeoutSeconds);
  signing.LongTerm.Http.CAFile = FConfiguration.OutgoingCAFile;
  // Clinics that only take PDFs signed on the tablet need no certificate; the others learn at
  // start what is missing, and each signPDF call says it again until it is there.
  if (const auto reason = SigningUnavailableReason(signing)) {
    std::cerr << "ScrivanaLinkService: signPDF cannot sign until these are in place: " << *reason
              << std::endl;
  }
  TSessionFileEndpoints::Register(rest, settings, std::move(signing),
                                  FRestServer->TemplatesFolder(), {}, FAudit);
  // With the database no folder holds the publications for a web server: the service serves them.
  if (FConfiguration.ServePublication || FDatabase)
    TPublicationEndpoint::Register(rest, FFiles, std::string(DeviceFileArea), FAudit);
  rest.RegisterService(DescribeVersionManager(std::make_shared<TCLVersionManagerService>()));
  rest.RegisterService(DescribeLocaleManager(
      std::make_shared<TCLLocaleManagerService>(FValues.ApplicationFolder, FValues.LocaleId)));
  RegisterPdfVerification(rest, settings, FAudit,
                          {LoadTrustAnchors(FConfiguration.TrustedCertificatesFile), {}});
  for (const std::string_view call : PdfCalls)
    rest.SetCallRunner(call, RunOn(*FPdfPool));
}

} // namespace scrivana
