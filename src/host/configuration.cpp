/*
 * Reads the application folder's configuration file into a TConfiguration. LoadConfiguration
 * checks the file, splits it into name=value pairs with TNameValueList, then reads each key
 * through small helpers. A helper applies a default when the key is absent or empty, and throws
 * EConfigurationError naming the key and the quoted value when a rule fails. The order of reads
 * matters where one key depends on another: PdfQueue's default uses PdfWorkers, and
 * ArchiveTimestamp is checked only after TimestampURL and EmbedValidationData are read.
 */
#include "host/configuration.h"

#include "platform/fs/read_file.h"
#include "platform/text/ascii_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

namespace scrivana {

namespace {

namespace stdfs = std::filesystem;

// The value as a JSON string: quoted, control characters escaped, so the error stays one line.
std::string Quoted(std::string_view value) {
  // Indent -1 keeps the dump on one line, and the replace handler turns bytes that are not valid
  // UTF-8 into replacement characters instead of throwing, so building an error message cannot
  // itself fail.
  return nlohmann::json(std::string(value))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One leading '+' is dropped first because from_chars does not accept it, so "+8" gives 8. For an
// unsigned TInt, "-1" fails.
template <typename TInt> std::optional<TInt> ParseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  TInt value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed and in range: "", "+" and "12x" all fail, and so does a value
  // too large for TInt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The general format accepts forms such as "0.5" and "1e3". from_chars also parses "inf" and
// "nan", and isfinite rejects them.
std::optional<double> ParseNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The fallback applies when the key is absent or empty. A relative value is joined to the
// application folder, so "static" under /opt/app gives /opt/app/static, while an absolute value is
// kept as it stands.
stdfs::path ResolvePath(const TNameValueList& values, std::string_view key,
                        std::string_view fallback, const stdfs::path& applicationFolder) {
  const std::string value = values.Value(key).value_or(std::string(fallback));
  // Operating system calls end a path at a NUL byte, so such a value would name a different file
  // than it spells.
  if (value.find('\0') != std::string::npos) {
    throw EConfigurationError(std::string(key) + " " + Quoted(value) +
                              " holds a character that is not allowed in a path");
  }
  const stdfs::path path(value);
  return path.is_absolute() ? path : applicationFolder / path;
}

// true or false in any letter case, or a number (non-zero is true); false when absent.
bool ReadSwitch(const TNameValueList& values, std::string_view key) {
  // Value reports an empty value as absent, so "LogRequests=" is false. "0" and "0.0" are false,
  // "2" is true, and "yes" throws.
  const auto value = values.Value(key);
  if (!value || text::EqualsIgnoreCase(*value, "false")) {
    return false;
  }
  if (text::EqualsIgnoreCase(*value, "true")) {
    return true;
  }
  if (const auto number = ParseNumber(*value)) {
    return *number != 0;
  }
  throw EConfigurationError(std::string(key) + " " + Quoted(*value) +
                            " is not true, false or a number");
}

// A whole number from low to high; fallback when absent; anything else fails.
std::uint64_t ReadBounded(const TNameValueList& values, std::string_view key,
                          std::uint64_t fallback, std::uint64_t low, std::uint64_t high) {
  // For example, PdfWorkers=0 fails its low bound of 1, and PdfWorkers=+8 gives 8.
  const auto value = values.Value(key);
  if (!value) {
    return fallback;
  }
  const auto number = ParseInteger<std::uint64_t>(*value);
  if (!number || *number < low || *number > high) {
    throw EConfigurationError(std::string(key) + " " + Quoted(*value) +
                              " is not a whole number from " + std::to_string(low) + " to " +
                              std::to_string(high));
  }
  return *number;
}

std::string ReadWholeFile(const stdfs::path& file) {
  try {
    // A read failure becomes an EConfigurationError, so the start reports it like any other
    // configuration failure, with the system error's text.
    return fs::ReadFile(file);
  } catch (const std::system_error& error) {
    throw EConfigurationError(error.what());
  }
}

} // namespace

unsigned DefaultPdfWorkers() {
  // hardware_concurrency may return 0 when the count is unknown, and the clamp makes that 1. A
  // 128-core machine gives 64.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 64u);
}

TNameValueList TNameValueList::Parse(std::string_view text) {
  // A UTF-8 byte order mark is skipped only at the very start of the text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  TNameValueList list;
  // For example, "A=1\r\nB==2\rC" gives the pairs A/"1" and B/"=2", and C is dropped because it
  // has no "=". Duplicate names are all kept.
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      // A CR LF pair is consumed as one line ending, and a lone CR or LF as one.
      text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    const auto equals = line.find('=');
    if (equals != std::string_view::npos) {
      list.FPairs.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  return list;
}

std::optional<std::string> TNameValueList::Value(std::string_view name) const {
  for (const auto& [key, value] : FPairs) {
    // The search stops at the first matching name even when its value is empty, so "Port="
    // followed by "Port=90" reads as absent, not as 90.
    if (text::EqualsIgnoreCase(key, name)) {
      return value.empty() ? std::nullopt : std::optional<std::string>(value);
    }
  }
  return std::nullopt;
}

TConfiguration LoadConfiguration(const stdfs::path& applicationFolder) {
  const stdfs::path file = applicationFolder / ConfigurationFileName;
  std::error_code ec;
  const auto status = stdfs::status(file, ec);
  const bool exists = stdfs::exists(status);
  // A missing file is not an error and gives every default. Any other status failure, such as a
  // permission error, throws, and so does a path that exists but is not a regular file, such as a
  // folder.
  if ((ec && ec != std::errc::no_such_file_or_directory) ||
      (exists && !stdfs::is_regular_file(status))) {
    throw EConfigurationError("cannot read " + file.string() +
                              (ec ? ": " + ec.message() : ": not a file"));
  }
  const TNameValueList values =
      exists ? TNameValueList::Parse(ReadWholeFile(file)) : TNameValueList();

  TConfiguration config;
  config.StaticFolder = ResolvePath(values, "StaticFolder", "static", applicationFolder);
  config.ExchangeFolder = ResolvePath(values, "ExchangeFolder", "exchange", applicationFolder);
  config.PublicationFolder =
      ResolvePath(values, "PublicationFolder", "/var/www/html/devices", applicationFolder);

  config.LogRequests = ReadSwitch(values, "LogRequests");
  config.ServePublication = ReadSwitch(values, "ServePublication");
  config.AccessControl = ReadSwitch(values, "AccessControl");
  // An absent or empty AuditTrail leaves the trail on. Only a value that ReadSwitch reads as
  // false, such as "0", turns it off.
  config.AuditTrail = !values.Value("AuditTrail") || ReadSwitch(values, "AuditTrail");
  // LogFileName is not even read when logging is off, so it stays empty.
  if (config.LogRequests) {
    config.LogFileName =
        ResolvePath(values, "LogFileName", "scrivana.http.requests.log", applicationFolder);
  }

  // Value has just returned a non-empty value, so the empty fallback is never used, and an unset
  // file stays an empty path.
  if (values.Value("CertificatePasswordFile")) {
    config.CertificatePasswordFile =
        ResolvePath(values, "CertificatePasswordFile", "", applicationFolder);
  }
  config.SignatureDataPublicKey =
      ResolvePath(values, "SignatureDataPublicKey", "scrivana.pub.pem", applicationFolder);
  if (values.Value("TrustedCertificatesFile")) {
    config.TrustedCertificatesFile =
        ResolvePath(values, "TrustedCertificatesFile", "", applicationFolder);
  }

  const bool certificate = values.Value("TLSCertificateFile").has_value();
  const bool key = values.Value("TLSKeyFile").has_value();
  // An empty value counts as unset, so "TLSKeyFile=" beside a certificate file fails here.
  if (certificate != key) {
    throw EConfigurationError(std::string(certificate
                                              ? "TLSCertificateFile is set without TLSKeyFile"
                                              : "TLSKeyFile is set without TLSCertificateFile") +
                              ": HTTPS needs both, plain HTTP neither");
  }
  if (certificate) {
    config.TLSCertificateFile = ResolvePath(values, "TLSCertificateFile", "", applicationFolder);
    config.TLSKeyFile = ResolvePath(values, "TLSKeyFile", "", applicationFolder);
  }

  // Unlike the bounded keys, a Locale that is not an integer silently gives 0.
  config.LocaleId = ParseInteger<std::int32_t>(values.Value("Locale").value_or("")).value_or(0);
  // The 64-bit value is cut to 32 bits: 4294967297 gives 1, and -1 gives 4294967295.
  config.FixtureSessionId = static_cast<std::uint32_t>(
      ParseInteger<std::int64_t>(values.Value("FixtureSessionId").value_or("")).value_or(0));

  config.PdfWorkers =
      static_cast<unsigned>(ReadBounded(values, "PdfWorkers", DefaultPdfWorkers(), 1, 64));
  // PdfWorkers must be read first because this default is twice its value: 8 workers give a
  // default queue of 16. A queue of 0 is allowed.
  config.PdfQueue = static_cast<std::size_t>(
      ReadBounded(values, "PdfQueue", 2 * std::uint64_t{config.PdfWorkers}, 0, 256));
  config.AuditRefusalWindowSeconds =
      static_cast<std::int64_t>(ReadBounded(values, "AuditRefusalWindowSeconds", 60, 1, 3600));
  if (const auto days = values.Value("AuditRetentionDays")) {
    const auto number = ParseInteger<std::int64_t>(*days);
    // An absent AuditRetentionDays keeps the default of 3650, while "0" fails.
    if (!number || *number < 1 || *number > 36500)
      throw EConfigurationError("AuditRetentionDays " + Quoted(*days) +
                                " is not a number of days (1-36500)");
    config.AuditRetentionDays = *number;
  }
  if (const auto proxies = values.Value("TrustedProxies")) {
    std::string_view rest = *proxies;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view address = rest.substr(0, comma);
      while (!address.empty() && address.front() == ' ')
        address.remove_prefix(1);
      while (!address.empty() && address.back() == ' ')
        address.remove_suffix(1);
      if (!address.empty())
        config.TrustedProxies.emplace_back(address);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }

  if (const auto url = values.Value("TimestampURL"); url && !url->empty()) {
    const std::string_view scheme = std::string_view(*url).substr(0, url->find("://"));
    if (url->find("://") == std::string::npos ||
        (!text::EqualsIgnoreCase(scheme, "http") && !text::EqualsIgnoreCase(scheme, "https")))
      throw EConfigurationError("TimestampURL " + Quoted(*url) + " is not an http or https URL");
    config.TimestampURL = *url;
  }
  if (const auto policy = values.Value("TimestampPolicy"); policy && !policy->empty()) {
    // "1.2.840" passes. "1" (no dot), "1..2", ".1", "1." and "1.a" all fail.
    bool dotted =
        policy->front() != '.' && policy->back() != '.' && policy->find("..") == std::string::npos;
    for (char c : *policy)
      dotted = dotted && ((c >= '0' && c <= '9') || c == '.');
    if (!dotted || policy->find('.') == std::string::npos)
      throw EConfigurationError("TimestampPolicy " + Quoted(*policy) +
                                " is not an object identifier (dotted digits)");
    config.TimestampPolicy = *policy;
  }
  config.EmbedValidationData = ReadSwitch(values, "EmbedValidationData");
  config.ArchiveTimestamp = ReadSwitch(values, "ArchiveTimestamp");
  // This check relies on TimestampURL and EmbedValidationData having been read above.
  if (config.ArchiveTimestamp && (config.TimestampURL.empty() || !config.EmbedValidationData))
    throw EConfigurationError(
        "ArchiveTimestamp needs TimestampURL and EmbedValidationData=true: a document "
        "time-stamp comes after the signature's time-stamp and validation data");
  config.OutgoingTimeoutSeconds =
      static_cast<unsigned>(ReadBounded(values, "OutgoingTimeoutSeconds", 5, 1, 60));
  if (values.Value("OutgoingCAFile"))
    config.OutgoingCAFile = ResolvePath(values, "OutgoingCAFile", "", applicationFolder);
  // Only "postgresql" changes anything. "file" and an absent Store both leave the file store.
  if (const auto store = values.Value("Store")) {
    if (text::EqualsIgnoreCase(*store, "postgresql"))
      config.PostgreSQLStore = true;
    else if (!text::EqualsIgnoreCase(*store, "file"))
      throw EConfigurationError("Store " + Quoted(*store) + " is not file or postgresql");
  }
  if (config.PostgreSQLStore) {
    // The URL may hold a password: it is never repeated in a message.
    config.DatabaseURL = values.Value("DatabaseURL").value_or("");
    if (config.DatabaseURL.empty())
      throw EConfigurationError("Store \"postgresql\" needs DatabaseURL");
    // The password file is read only with the PostgreSQL store. Otherwise the key is ignored.
    if (values.Value("DatabasePasswordFile"))
      config.DatabasePasswordFile =
          ResolvePath(values, "DatabasePasswordFile", "", applicationFolder);
  }

  if (const auto port = values.Value("Port")) {
    // A value that is not an integer keeps the default "80" silently, while an integer outside
    // 1-65535 throws.
    if (const auto number = ParseInteger<std::int32_t>(*port)) {
      if (*number < 1 || *number > 65535) {
        throw EConfigurationError("Port " + Quoted(*port) + " is not a TCP port (1-65535)");
      }
      // The text is kept as written for messages, so "+8080" is shown with its plus sign while
      // PortNumber is 8080.
      config.Port = *port;
      config.PortNumber = static_cast<std::uint16_t>(*number);
    }
  }
  return config;
}

std::string ReadDatabasePassword(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string password;
  // An empty file fails to yield a line and throws, but a file holding only a newline gives an
  // empty password.
  if (!in || !std::getline(in, password))
    throw std::runtime_error("DatabasePasswordFile " + file.string() + " cannot be read");
  // A file with CR LF line endings would otherwise leave a CR at the end of the password.
  if (!password.empty() && password.back() == '\r')
    password.pop_back();
  return password;
}

} // namespace scrivana
