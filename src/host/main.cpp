#include "audit/audit_trail.h"
#include "host/access_guard.h"
#include "host/configuration.h"
#include "host/failure_log.h"
#include "host/service_lifecycle.h"
#include "host/store_copy.h"
#include "host/systemd_unit.h"
#include "host/systemd_unit_template.h"
#include "platform/fs/read_file.h"
#include "platform/json/object_json.h"
#include "platform/pdf/pdf_verification.h"
#include "platform/work/heap_release.h"
#include "services/pdf_verification_endpoint.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

namespace stdfs = std::filesystem;
using namespace scrivana;

constexpr std::string_view Usage =
    "Usage: ScrivanaLinkService [--app-dir DIR]\n"
    "       ScrivanaLinkService --install [--app-dir DIR] [--unit-dir DIR]\n"
    "       ScrivanaLinkService --uninstall [--unit-dir DIR]\n"
    "       ScrivanaLinkService --add-client-key NAME [--app-dir DIR]\n"
    "       ScrivanaLinkService --revoke-client-key NAME [--app-dir DIR]\n"
    "       ScrivanaLinkService --verify-audit FILE\n"
    "       ScrivanaLinkService --verify-pdf FILE [--app-dir DIR]\n"
    "       ScrivanaLinkService --copy-store [--app-dir DIR] --to DATABASEURL\n"
    "       ScrivanaLinkService --help | --version\n"
    "\n"
    "Runs the Scrivana link service in the foreground until SIGTERM or SIGINT.\n"
    "\n"
    "  --app-dir DIR   the application folder, holding scrivanalink.cfg, scrivana.json and\n"
    "                  adminlocales.json (default: the folder of this program)\n"
    "  --install       write the systemd unit scrivana-link.service that runs this program\n"
    "                  with this application folder; it is not enabled\n"
    "  --uninstall     remove that unit\n"
    "  --unit-dir DIR  where the unit goes (default: /etc/systemd/system)\n"
    "  --add-client-key NAME     make a practice client's key, print it once on stdout and keep\n"
    "                  only its salted hash in scrivana.clientkeys (a running service takes it\n"
    "                  within seconds); a key of the same name is replaced\n"
    "  --revoke-client-key NAME  remove that client's key\n"
    "  --verify-audit FILE  check an audit trail saved from SessionManager.GetAuditTrail: exit\n"
    "                  0 when its hash chain holds, 1 naming the first event that does not fit\n"
    "  --verify-pdf FILE  print the signature report of a PDF as JSON (the report of\n"
    "                  DocumentManager.VerifyPDF; chains are checked against the\n"
    "                  TrustedCertificatesFile of the application folder's configuration): exit\n"
    "                  0 when every signature is intact (its digest matches and nothing but\n"
    "                  signatures, validation data and timestamps changed after it; also for a\n"
    "                  PDF without signatures), 1 when one is not, 2 when the file cannot be\n"
    "                  read or is not a PDF, or the configuration or trust anchors do not load\n"
    "  --copy-store    copy the application folder's file store (service stopped: records,\n"
    "                  audit trail, session and publication files) into the empty PostgreSQL\n"
    "                  database DATABASEURL (a libpq connection string or URI; the password\n"
    "                  from the folder's DatabasePasswordFile, the URL or libpq's password\n"
    "                  file), read everything back and print one line per table and one for\n"
    "                  the files: exit 0 when copied, 1 when not (a database holding records\n"
    "                  is refused and left as it is); the folder is not changed\n"
    "  --help          show this text\n"
    "  --version       show the version\n";

enum class TAction {
  Run,
  Install,
  Uninstall,
  Help,
  Version,
  AddClientKey,
  RevokeClientKey,
  VerifyAudit,
  VerifyPdf,
  CopyStore
};

struct TCommandLine {
  TAction Action = TAction::Run;
  std::optional<stdfs::path> AppDir;
  stdfs::path UnitDir{SystemdUnitFolder};
  std::string KeyName;
  stdfs::path AuditFile;
  stdfs::path PdfFile;
  std::optional<std::string> DatabaseURL; // --to
};

TCommandLine ParseCommandLine(int argc, char** argv) {
  TCommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto valueOf = [&](std::string_view option) -> std::optional<std::string> {
      if (arg == option) {
        if (i + 1 >= argc) {
          throw std::invalid_argument(std::string(option) + " needs a value");
        }
        return argv[++i];
      }
      if (arg.substr(0, option.size() + 1) == std::string(option) + "=") {
        return std::string(arg.substr(option.size() + 1));
      }
      return std::nullopt;
    };
    if (arg == "--help" || arg == "-h") {
      line.Action = TAction::Help;
    } else if (arg == "--version") {
      line.Action = TAction::Version;
    } else if (arg == "--install") {
      line.Action = TAction::Install;
    } else if (arg == "--uninstall") {
      line.Action = TAction::Uninstall;
    } else if (auto added = valueOf("--add-client-key")) {
      line.Action = TAction::AddClientKey;
      line.KeyName = *added;
    } else if (auto revoked = valueOf("--revoke-client-key")) {
      line.Action = TAction::RevokeClientKey;
      line.KeyName = *revoked;
    } else if (auto audit = valueOf("--verify-audit")) {
      line.Action = TAction::VerifyAudit;
      line.AuditFile = *audit;
    } else if (auto pdf = valueOf("--verify-pdf")) {
      line.Action = TAction::VerifyPdf;
      line.PdfFile = *pdf;
    } else if (arg == "--copy-store") {
      line.Action = TAction::CopyStore;
    } else if (auto url = valueOf("--to")) {
      line.DatabaseURL = *url;
    } else if (auto appDir = valueOf("--app-dir")) {
      line.AppDir = *appDir;
    } else if (auto unitDir = valueOf("--unit-dir")) {
      line.UnitDir = *unitDir;
    } else {
      throw std::invalid_argument("unknown argument \"" + std::string(arg) + "\"");
    }
  }
  if (line.Action == TAction::CopyStore && !line.DatabaseURL)
    throw std::invalid_argument("--copy-store needs --to DATABASEURL");
  if (line.Action != TAction::CopyStore && line.DatabaseURL)
    throw std::invalid_argument("--to goes with --copy-store");
  return line;
}

int Install(const stdfs::path& program, const stdfs::path& appDir, const stdfs::path& unitDir) {
  try {
    const auto file =
        InstallSystemdUnit(unitDir, SystemdUnit(program, stdfs::weakly_canonical(appDir)));
    std::cout << "Installed " << file.string() << "\n"
              << "Start it with: systemctl daemon-reload && systemctl start scrivana-link\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Error installing URL\r\nElevation required\r\n" << e.what() << std::endl;
    return 1;
  }
}

int Uninstall(const stdfs::path& unitDir) {
  try {
    std::cout << "Removed " << UninstallSystemdUnit(unitDir).string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Error uninstalling URL\r\nElevation required\r\n" << e.what() << std::endl;
    return 1;
  }
}

// The key alone goes to stdout, so that a script can take it; everything else to stderr.
int ChangeClientKey(TAction action, const stdfs::path& appDir, const std::string& name) {
  try {
    const access::TClientKeyFile file(appDir / ClientKeyFileName);
    if (action == TAction::AddClientKey) {
      const std::string key = file.Add(name);
      std::cout << key << std::endl;
      std::cerr << "ScrivanaLinkService: client key \"" << name << "\" added to "
                << file.File().string() << "; it is shown only this once" << std::endl;
      return 0;
    }
    if (!file.Revoke(name)) {
      std::cerr << "ScrivanaLinkService: no client key is named \"" << name << "\" in "
                << file.File().string() << std::endl;
      return 1;
    }
    std::cerr << "ScrivanaLinkService: client key \"" << name << "\" revoked" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ScrivanaLinkService: " << OneLine(e.what()) << std::endl;
    return 1;
  }
}

// Reads the trail as GetAuditTrail answers it (an object with "events", and "sid" and "head"
// when present) or a bare array of events.
int VerifyAudit(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "ScrivanaLinkService: cannot read " << file.string() << std::endl;
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Hashing writes an event out again, one level of recursion per level of nesting.
  bool tooDeep = false;
  const nlohmann::json trail = nlohmann::json::parse(
      text.str(),
      [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        tooDeep = tooDeep || depth > static_cast<int>(json::MaxDepth);
        return true;
      },
      false);
  const nlohmann::json* events = &trail;
  std::optional<std::uint32_t> sid;
  std::optional<std::string> head;
  if (trail.is_object()) {
    const auto found = trail.find("events");
    events = found != trail.end() ? &*found : nullptr;
    if (trail.contains("sid") && trail["sid"].is_number_unsigned())
      sid = trail["sid"].get<std::uint32_t>();
    if (trail.contains("head") && trail["head"].is_string())
      head = trail["head"].get<std::string>();
  }
  if (tooDeep || trail.is_discarded() || !events || !events->is_array()) {
    std::cerr << "ScrivanaLinkService: " << file.string()
              << " holds no audit trail (a JSON object with \"events\", or an array of events, "
                 "nested at most "
              << json::MaxDepth << " deep)" << std::endl;
    return 2;
  }
  if (const auto broken = audit::CheckChain(*events, sid, head)) {
    std::cout << "The audit trail does not hold together at event " << broken->Seq << ": "
              << broken->Reason << std::endl;
    return 1;
  }
  std::cout << "The audit trail holds together: " << events->size() << " events"
            << (events->empty() ? "" : ", head " + (*events).back().value("hash", std::string()))
            << std::endl;
  return 0;
}

// The report on stdout, pretty-printed; every failure to produce one on stderr with status 2.
int VerifyPdf(const stdfs::path& file, const stdfs::path& appDir) {
  std::optional<std::string> bytes = fs::TryReadFile(file);
  if (!bytes) {
    std::cerr << "ScrivanaLinkService: cannot read " << file.string() << std::endl;
    return 2;
  }
  try {
    const TConfiguration configuration = LoadConfiguration(appDir);
    const auto anchors = LoadTrustAnchors(configuration.TrustedCertificatesFile);
    const pdf::TPdfVerification result = pdf::VerifyPdfSignatures(*bytes, anchors.get());
    std::cout << VerificationReport(result).dump(2) << std::endl;
    return result.AllHold() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "ScrivanaLinkService: " << file.string() << ": " << OneLine(e.what()) << std::endl;
    return 2;
  }
}

int Run(const stdfs::path& program, const stdfs::path& appDir) {
  // Blocked before any thread starts, so every thread inherits the mask and the signals wait
  // for sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Bodies and PDFs of many megabytes come and go; their memory must not stay with the process.
  work::MapLargeBlocksApart();

  std::unique_ptr<TdmWSMormot> service;
  try {
    TStartOptions options;
    options.ProgramFile = program;
    options.ApplicationFolder = appDir;
    service = std::make_unique<TdmWSMormot>(options);
  } catch (const std::exception& e) {
    std::cerr << "ScrivanaLinkService: cannot start: " << OneLine(e.what()) << std::endl;
    return 1;
  }
  std::cerr << "ScrivanaLinkService " << ServiceVersion << " listening on port " << service->Port()
            << (service->Values().Https ? " (HTTPS)" : "") << ", application folder "
            << service->Values().ApplicationFolder.string() << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  std::cerr << "ScrivanaLinkService stopping on " << strsignal(received) << std::endl;
  try {
    service->Stop();
  } catch (const std::exception& e) {
    std::cerr << "ScrivanaLinkService: stopped, but " << OneLine(e.what()) << std::endl;
    return 1;
  }
  std::cerr << "ScrivanaLinkService stopped" << std::endl;
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  TCommandLine line;
  try {
    line = ParseCommandLine(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "ScrivanaLinkService: " << e.what() << "; see --help" << std::endl;
    return 2;
  }
  std::error_code ec;
  stdfs::path program = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    program = stdfs::absolute(argv[0]);
  }
  const stdfs::path appDir = line.AppDir.value_or(program.parent_path());

  switch (line.Action) {
  case TAction::Help:
    std::cout << Usage;
    return 0;
  case TAction::Version:
    std::cout << "ScrivanaLinkService " << ServiceVersion << "\n";
    return 0;
  case TAction::Install:
    return Install(program, appDir, line.UnitDir);
  case TAction::Uninstall:
    return Uninstall(line.UnitDir);
  case TAction::AddClientKey:
  case TAction::RevokeClientKey:
    return ChangeClientKey(line.Action, appDir, line.KeyName);
  case TAction::VerifyAudit:
    return VerifyAudit(line.AuditFile);
  case TAction::VerifyPdf:
    return VerifyPdf(line.PdfFile, appDir);
  case TAction::CopyStore:
    return CopyStore({appDir, *line.DatabaseURL}, std::cout, std::cerr);
  case TAction::Run:
    break;
  }
  return Run(program, appDir);
}
