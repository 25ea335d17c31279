#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivana {

// A configuration value that fails its reading rule. The start stops; what() is one line that
// names the key and the value.
class EConfigurationError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Lines of name=value pairs: the name is everything before the first "=", the value everything
// after it, nothing trimmed; lines without "=" are ignored; lines end with CR LF, LF or CR.
class TNameValueList {
public:
  static TNameValueList Parse(std::string_view text);
  // The value of the first line whose name matches, letter case ignored. An empty value counts
  // as absent, so the key's default applies.
  std::optional<std::string> Value(std::string_view name) const;

private:
  std::vector<std::pair<std::string, std::string>> FPairs;
};

// The values of "scrivanalink.cfg" once read and checked, folders and files resolved against the
// application folder (a value starting with "/" is used as it stands).
struct TConfiguration {
  std::string Port = "80"; // as written, for messages
  std::uint16_t PortNumber = 80;
  std::filesystem::path StaticFolder;
  std::filesystem::path ExchangeFolder;
  std::filesystem::path PublicationFolder;
  bool LogRequests = false;
  std::filesystem::path LogFileName; // empty when logging is off
  std::int32_t LocaleId = 0;
  std::uint32_t FixtureSessionId = 0;
  bool ServePublication = false;
  std::filesystem::path CertificatePasswordFile; // empty when not set
  std::filesystem::path SignatureDataPublicKey;
  bool AccessControl = false;
  std::filesystem::path TLSCertificateFile; // both empty: plain HTTP; both set: HTTPS only
  std::filesystem::path TLSKeyFile;
  unsigned PdfWorkers = 1;  // threads that render and sign PDFs
  std::size_t PdfQueue = 2; // PDF calls that may wait for one of them
  bool AuditTrail = true;
  std::int64_t AuditRetentionDays = 3650;
  std::int64_t AuditRefusalWindowSeconds = 60;
  std::vector<std::string> TrustedProxies;
  std::string TimestampURL; // empty: signatures stay PAdES B-B
  std::string TimestampPolicy;
  bool EmbedValidationData = false;
  bool ArchiveTimestamp = false;
  unsigned OutgoingTimeoutSeconds = 5;
  std::filesystem::path OutgoingCAFile;          // empty: the system's certificate store
  std::filesystem::path TrustedCertificatesFile; // empty when not set
  bool PostgreSQLStore = false; // Store=postgresql: records and audit trail in DatabaseURL
  std::string DatabaseURL;      // a libpq connection string or URI; may hold a password
  std::filesystem::path DatabasePasswordFile; // empty when not set
};

// The PdfWorkers default: the number of processor cores, at most 64.
unsigned DefaultPdfWorkers();

inline constexpr std::string_view ConfigurationFileName = "scrivanalink.cfg";

// Reads "scrivanalink.cfg" from the application folder; a missing file gives every default.
//   Port              "80"; a value that is not an integer gives "80"; an integer outside 1-65535
//                     fails
//   StaticFolder      "static"
//   ExchangeFolder    "exchange"
//   PublicationFolder "/var/www/html/devices"
//   LogRequests       "false"; true or false in any letter case, or a number (non-zero is true);
//                     anything else fails
//   LogFileName       "scrivana.http.requests.log", read only when logging is on
//   Locale            0; a decimal 32-bit integer, anything else gives 0
//   FixtureSessionId  0; a decimal 64-bit integer of which the low 32 bits count, anything else
//                     gives 0
//   ServePublication  "false"; read as LogRequests
//   CertificatePasswordFile  none; the file whose first line is the signing certificate's
//                     password (the password itself never stands in this file)
//   SignatureDataPublicKey   "scrivana.pub.pem"; the PEM public key the signature data is
//                     encrypted with
//   AccessControl     "false"; read as LogRequests; true makes every call but the open ones
//                     present a practice client's key or the device's own secret
//   TLSCertificateFile, TLSKeyFile  none; the PEM certificate (chain) and private key the port
//                     speaks HTTPS with. Both or neither: one without the other fails
//   PdfWorkers        the number of processor cores (at most 64); a whole number from 1 to
//                     64, anything else fails
//   PdfQueue          twice PdfWorkers; a whole number from 0 to 256, anything else fails
//   AuditTrail        "true"; read as LogRequests; false records no audit events (benchmarks)
//   AuditRefusalWindowSeconds 60; refused calls of one caller to one session with one status
//                     write one event in this many seconds; a whole number from 1 to 3600,
//                     anything else fails
//   AuditRetentionDays 3650; how many days a deleted session's audit trail is kept; a whole
//                     number from 1 to 36500, anything else fails
//   TrustedProxies    none; peer addresses, separated by commas, whose X-Forwarded-For the audit
//                     trail records
//   TimestampURL      none; the RFC 3161 time-stamp server (an http or https URL, anything else
//                     fails) each signature gets a signature time-stamp from (PAdES B-T)
//   TimestampPolicy   none; the policy object identifier asked of it (dotted digits, anything
//                     else fails)
//   EmbedValidationData "false"; read as LogRequests; true adds a document security store with
//                     the certificates and their OCSP responses or CRLs (PAdES B-LT)
//   ArchiveTimestamp  "false"; read as LogRequests; true adds a document time-stamp after it
//                     (PAdES B-LTA); needs TimestampURL and EmbedValidationData, else fails
//   OutgoingTimeoutSeconds 5; the time limit of each request to those servers, a whole number
//                     from 1 to 60, anything else fails
//   OutgoingCAFile    none (the system's store); the PEM CA certificates that https servers
//                     among them are verified against
//   TrustedCertificatesFile  none; a PEM file of the certificates DocumentManager.VerifyPDF
//                     and --verify-pdf accept a signer's chain ending in
//   Store             "file"; "file" or "postgresql" in any letter case, anything else fails.
//                     postgresql keeps the records and the audit trail in the database of
//                     DatabaseURL, which it then requires
//   DatabaseURL       none; a libpq connection string or URI, read only with Store=postgresql
//   DatabasePasswordFile  none; the file whose first line is the database password (else the
//                     URL's own or libpq's password file), read only with Store=postgresql
// A folder or file value holding a NUL byte fails. Throws EConfigurationError for a failed rule
// and when the file exists but cannot be read.
TConfiguration LoadConfiguration(const std::filesystem::path& applicationFolder);

// The first line of a DatabasePasswordFile, without a trailing CR. Throws std::runtime_error
// naming the file (never its content) when it cannot be read.
std::string ReadDatabasePassword(const std::filesystem::path& file);

} // namespace scrivana
