/*
 * Tests how the application folder's "scrivanalink.cfg" becomes a TConfiguration through
 * LoadConfiguration. The first test writes each file into a fresh temporary folder, loads it, and
 * compares one line from Describe against Defaults with a single part replaced by With. The second
 * test expects each value that breaks its rule to throw EConfigurationError with a one-line
 * message naming the key and value, and expects boundary values to load. The last two tests cover
 * a configuration file that exists but cannot be read, and ReadDatabasePassword.
 */
#include "host/configuration.h"
#include "support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace scrivana {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;

std::string Joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values)
    text += (text.empty() ? "" : "|") + value;
  return text;
}

// Every value of the configuration in one line, so that a case states all it expects at once
// and an unexpected change anywhere shows.
std::string Describe(const TConfiguration& c, const std::filesystem::path& app) {
  // Rewrites a path under the temporary application folder as "APP/..." so expectations do not
  // depend on where the folder was made; rfind at position 0 is a starts-with test, and any other
  // path, the empty one included, is returned unchanged.
  const auto rel = [&](const std::filesystem::path& p) {
    const std::string text = p.string();
    const std::string prefix = app.string() + "/";
    return text.rfind(prefix, 0) == 0 ? "APP/" + text.substr(prefix.size()) : text;
  };
  // When logging is off the log file name follows "off" directly, and for the file store the
  // database URL and password file follow "file" directly, so the bare "log=off" and "store=file"
  // in Defaults prove that these values are left empty in those cases.
  return "port=" + c.Port + "/" + std::to_string(c.PortNumber) + " static=" + rel(c.StaticFolder) +
         " exchange=" + rel(c.ExchangeFolder) + " publication=" + rel(c.PublicationFolder) +
         " log=" + (c.LogRequests ? "on:" + rel(c.LogFileName) : "off" + c.LogFileName.string()) +
         " locale=" + std::to_string(c.LocaleId) +
         " fixture=" + std::to_string(c.FixtureSessionId) +
         " serve=" + (c.ServePublication ? "on" : "off") +
         " password=" + rel(c.CertificatePasswordFile) + " key=" + rel(c.SignatureDataPublicKey) +
         " tls=" + rel(c.TLSCertificateFile) + "," + rel(c.TLSKeyFile) +
         " pdf=" + std::to_string(c.PdfWorkers) + "/" + std::to_string(c.PdfQueue) +
         " audit=" + (c.AuditTrail ? "on/" : "off/") + std::to_string(c.AuditRetentionDays) + "/" +
         std::to_string(c.AuditRefusalWindowSeconds) + " proxies=" + Joined(c.TrustedProxies) +
         " timestamp=" + c.TimestampURL + "|" + c.TimestampPolicy +
         " lt=" + (c.EmbedValidationData ? "dss" : "") + (c.ArchiveTimestamp ? "+lta" : "") +
         " out=" + std::to_string(c.OutgoingTimeoutSeconds) + "s," + rel(c.OutgoingCAFile) +
         " anchors=" + rel(c.TrustedCertificatesFile) + " store=" +
         (c.PostgreSQLStore ? "postgresql:" + c.DatabaseURL + "," + rel(c.DatabasePasswordFile)
                            : "file" + c.DatabaseURL + c.DatabasePasswordFile.string());
}

// The PDF pool's defaults follow the machine's processor cores.
const std::string PdfDefaults =
    " pdf=" + std::to_string(DefaultPdfWorkers()) + "/" + std::to_string(2 * DefaultPdfWorkers());

// What a missing or empty file must give: port 80, audit on with 3650 days and a 60-second window,
// and a 5-second outgoing timeout, with every optional file empty.
const std::string Defaults =
    "port=80/80 static=APP/static exchange=APP/exchange publication=/var/www/html/devices log=off "
    "locale=0 fixture=0 serve=off password= key=APP/scrivana.pub.pem tls=," +
    PdfDefaults + " audit=on/3650/60 proxies= timestamp=| lt= out=5s, anchors= store=file";

// Replaces only the first occurrence of from. from must occur in Defaults: otherwise find returns
// npos, and replace throws std::out_of_range instead of producing a wrong expectation.
std::string With(std::string_view from, std::string_view to) {
  std::string text = Defaults;
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The cases below follow the expectations key by key. Port keeps its text but its number drops
// leading zeros, so "0080" gives 0080/80. Locale falls back to 0 when a value exceeds 32 bits,
// while FixtureSessionId wraps, so 4294967297 gives 1 and -1 gives 4294967295.
TEST(ConfigurationTest, ReadsEveryKeyByItsRule) {
  struct TCase {
    std::optional<std::string> file; // nullopt: no configuration file
    // The full Describe line expected for this file, with the temporary folder shown as APP.
    std::string expected;
  };
  const TCase cases[] = {
      {std::nullopt, Defaults},
      {"", Defaults},
      // Port: an integer is kept as written, anything else gives 80.
      {"Port=8080", With("port=80/80", "port=8080/8080")},
      {"Port=0080", With("port=80/80", "port=0080/80")},
      {"Port=abc", Defaults},
      {"Port=80a", Defaults},
      {"Port=", Defaults},
      // Names: letter case ignored, nothing trimmed, the first line wins, lines without "=".
      {"port=9090", With("port=80/80", "port=9090/9090")},
      {" Port=9090", Defaults},
      {"Port =9090", Defaults},
      {"Port= 9090", Defaults},
      {"Port=81\r\nPort=82", With("port=80/80", "port=81/81")},
      {"just a line\nPort=81", With("port=80/80", "port=81/81")},
      {"Locale=1\rPort=81\r\n",
       "port=81/81 static=APP/static exchange=APP/exchange "
       "publication=/var/www/html/devices log=off locale=1 fixture=0 "
       "serve=off password= key=APP/scrivana.pub.pem tls=," +
           PdfDefaults + " audit=on/3650/60 proxies= timestamp=| lt= out=5s, anchors= store=file"},
      {"\xEF\xBB\xBFPort=81", With("port=80/80", "port=81/81")},
      // Folders: relative to the application folder, rooted ones as they stand.
      {"StaticFolder=/srv/static", With("static=APP/static", "static=/srv/static")},
      {"StaticFolder=web/files", With("static=APP/static", "static=APP/web/files")},
      {"StaticFolder=a=b", With("static=APP/static", "static=APP/a=b")},
      {"ExchangeFolder=/srv/x", With("exchange=APP/exchange", "exchange=/srv/x")},
      {"PublicationFolder=publication",
       With("publication=/var/www/html/devices", "publication=APP/publication")},
      // Logging: a boolean word in any case or a number; the file only when on.
      {"LogRequests=TRUE", With("log=off", "log=on:APP/scrivana.http.requests.log")},
      {"LogRequests=1", With("log=off", "log=on:APP/scrivana.http.requests.log")},
      {"LogRequests=2.5", With("log=off", "log=on:APP/scrivana.http.requests.log")},
      {"LogRequests=0", Defaults},
      {"LogRequests=False", Defaults},
      {"LogRequests=true\nLogFileName=/var/log/r.log", With("log=off", "log=on:/var/log/r.log")},
      {"LogRequests=false\nLogFileName=x\0y"s, Defaults},
      // Numbers.
      {"Locale=2057", With("locale=0", "locale=2057")},
      {"Locale=-5", With("locale=0", "locale=-5")},
      {"Locale=en", Defaults},
      {"Locale=4294967296", Defaults},
      {"FixtureSessionId=1234", With("fixture=0", "fixture=1234")},
      {"FixtureSessionId=4294967297", With("fixture=0", "fixture=1")},
      {"FixtureSessionId=-1", With("fixture=0", "fixture=4294967295")},
      {"FixtureSessionId=12a", Defaults},
      // Serving the publication folder: a switch read as LogRequests.
      {"ServePublication=TRUE", With("serve=off", "serve=on")},
      {"servepublication=1", With("serve=off", "serve=on")},
      {"ServePublication=0", Defaults},
      {"ServePublication=false", Defaults},
      // Signing: the password file only when set, the public key beside the program by default.
      {"CertificatePasswordFile=secrets/cert.pass",
       With("password=", "password=APP/secrets/cert.pass")},
      {"CertificatePasswordFile=/etc/scrivana/cert.pass",
       With("password=", "password=/etc/scrivana/cert.pass")},
      {"SignatureDataPublicKey=keys/data.pem",
       With("key=APP/scrivana.pub.pem", "key=APP/keys/data.pem")},
      {"SignatureDataPublicKey=/etc/scrivana/data.pem",
       With("key=APP/scrivana.pub.pem", "key=/etc/scrivana/data.pem")},
      // Trust anchors of signature reports: only when set, resolved like the other files.
      {"TrustedCertificatesFile=trusted.pem", With("anchors=", "anchors=APP/trusted.pem")},
      {"TrustedCertificatesFile=/etc/scrivana/roots.pem",
       With("anchors=", "anchors=/etc/scrivana/roots.pem")},
      // TLS: both files or neither, each resolved like the other files.
      {"TLSCertificateFile=tls/cert.pem\nTLSKeyFile=/etc/ssl/private/link.pem",
       With("tls=,", "tls=APP/tls/cert.pem,/etc/ssl/private/link.pem")},
      {"tlskeyfile=key.pem\r\ntlscertificatefile=/etc/ssl/link.pem",
       With("tls=,", "tls=/etc/ssl/link.pem,APP/key.pem")},
      {"TLSCertificateFile=\nTLSKeyFile=", Defaults},
      // The PDF pool: its threads, and its queue (twice the threads unless given).
      {"PdfWorkers=3", With(PdfDefaults, " pdf=3/6")},
      {"pdfworkers=1\nPdfQueue=0", With(PdfDefaults, " pdf=1/0")},
      {"PdfQueue=+17", With(PdfDefaults, " pdf=" + std::to_string(DefaultPdfWorkers()) + "/17")},
      {"PdfWorkers=64\nPdfQueue=256", With(PdfDefaults, " pdf=64/256")},
      // The audit trail: on unless switched off, its retention in days, the trusted proxies.
      {"AuditTrail=false", With("audit=on", "audit=off")},
      {"AuditTrail=1", Defaults},
      {"AuditRetentionDays=30", With("audit=on/3650", "audit=on/30")},
      {"AuditRetentionDays=", Defaults},
      {"AuditRefusalWindowSeconds=5", With("audit=on/3650/60", "audit=on/3650/5")},
      {"TrustedProxies=127.0.0.1", With("proxies=", "proxies=127.0.0.1")},
      {"TrustedProxies= 10.0.0.2 ,,::1,", With("proxies=", "proxies=10.0.0.2|::1")},
      // Long-term signatures: nothing asked of any server unless set.
      {"TimestampURL=https://tsa.example/tsr\nTimestampPolicy=1.2.3.4",
       With("timestamp=|", "timestamp=https://tsa.example/tsr|1.2.3.4")},
      {"TimestampURL=", Defaults},
      {"TimestampURL=http://tsa/\nEmbedValidationData=true\nArchiveTimestamp=1",
       With("timestamp=| lt=", "timestamp=http://tsa/| lt=dss+lta")},
      {"EmbedValidationData=TRUE", With("lt=", "lt=dss")},
      {"OutgoingTimeoutSeconds=60\nOutgoingCAFile=certs/ca.pem",
       With("out=5s,", "out=60s,APP/certs/ca.pem")},
      // The store: the database settings are read only for the PostgreSQL store.
      {"Store=FILE\nDatabaseURL=host=db1\nDatabasePasswordFile=db.pass", Defaults},
      {"Store=PostgreSQL\nDatabaseURL=postgresql://u@db1/scrivana",
       With("store=file", "store=postgresql:postgresql://u@db1/scrivana,")},
      {"Store=postgresql\nDatabaseURL=host=db1 dbname=s\nDatabasePasswordFile=secrets/db.pass",
       With("store=file", "store=postgresql:host=db1 dbname=s,APP/secrets/db.pass")},
  };
  // Each case gets its own folder, so a file written for one case can never be read by the next,
  // and the nullopt case really has no file.
  for (const TCase& c : cases) {
    // Names the failing file in gtest's output, since every case runs inside this one test.
    SCOPED_TRACE(c.file ? *c.file : "(no file)");
    test::TTempFolder app;
    if (c.file) {
      app.Write("scrivanalink.cfg", *c.file);
    }
    // Describe needs the same folder path as LoadConfiguration so that it can strip the APP prefix
    // from the loaded paths.
    EXPECT_EQ(Describe(LoadConfiguration(app.Path()), app.Path()), c.expected);
  }
}

// An empty message means the file must load without throwing; those cases pin the edge of each
// range, such as Port 65535 against 65536 and AuditRetentionDays 36500 against 36501.
TEST(ConfigurationTest, AValueThatFailsItsRuleFailsWithOneLineNamingIt) {
  struct TCase {
    std::string file;
    std::string message;
  };
  const TCase cases[] = {
      {"LogRequests=yes", "LogRequests \"yes\" is not true, false or a number"},
      {"LogRequests=\n", ""}, // empty: the default, no failure
      {"LogRequests=tru\te", "LogRequests \"tru\\te\" is not true, false or a number"},
      {"ServePublication=on", "ServePublication \"on\" is not true, false or a number"},
      {"StaticFolder=st\0atic"s, "StaticFolder \"st\\u0000atic\" holds a character"},
      {"ExchangeFolder=\0"s, "ExchangeFolder \"\\u0000\" holds a character"},
      {"PublicationFolder=/srv/\0"s, "PublicationFolder \"/srv/\\u0000\" holds a character"},
      {"LogRequests=1\nLogFileName=a\0.log"s, "LogFileName \"a\\u0000.log\" holds a character"},
      {"Port=0", "Port \"0\" is not a TCP port (1-65535)"},
      {"Port=65536", "Port \"65536\" is not a TCP port (1-65535)"},
      {"Port=65535", ""},
      {"Port=-80", "Port \"-80\" is not a TCP port (1-65535)"},
      {"TLSCertificateFile=cert.pem",
       "TLSCertificateFile is set without TLSKeyFile: HTTPS needs both, plain HTTP neither"},
      {"TLSKeyFile=key.pem",
       "TLSKeyFile is set without TLSCertificateFile: HTTPS needs both, plain HTTP neither"},
      {"TLSCertificateFile=cert.pem\nTLSKeyFile=", "TLSCertificateFile is set without TLSKeyFile"},
      {"TLSCertificateFile=cert.pem\nTLSKeyFile=key.pem", ""},
      {"TLSCertificateFile=c\0.pem\nTLSKeyFile=key.pem"s,
       "TLSCertificateFile \"c\\u0000.pem\" holds a character"},
      {"PdfWorkers=0", "PdfWorkers \"0\" is not a whole number from 1 to 64"},
      {"PdfWorkers=65", "PdfWorkers \"65\" is not a whole number from 1 to 64"},
      {"PdfWorkers=two", "PdfWorkers \"two\" is not a whole number from 1 to 64"},
      {"PdfWorkers=1", ""},
      {"PdfQueue=-1", "PdfQueue \"-1\" is not a whole number from 0 to 256"},
      {"PdfQueue=257", "PdfQueue \"257\" is not a whole number from 0 to 256"},
      {"PdfQueue=1.5", "PdfQueue \"1.5\" is not a whole number from 0 to 256"},
      {"PdfQueue=0", ""},
      {"AuditRetentionDays=0", "AuditRetentionDays \"0\" is not a number of days (1-36500)"},
      {"AuditRetentionDays=ten", "AuditRetentionDays \"ten\" is not a number of days"},
      {"AuditRetentionDays=36501", "AuditRetentionDays \"36501\" is not a number of days"},
      {"AuditRetentionDays=36500", ""},
      {"AuditRefusalWindowSeconds=0",
       "AuditRefusalWindowSeconds \"0\" is not a whole number from 1 to 3600"},
      {"AuditRefusalWindowSeconds=3601", "AuditRefusalWindowSeconds \"3601\" is not a whole"},
      {"AuditRefusalWindowSeconds=3600", ""},
      {"AuditTrail=off", "AuditTrail \"off\" is not true, false or a number"},
      {"TimestampURL=ftp://tsa.example/", "TimestampURL \"ftp://tsa.example/\" is not an http"},
      {"TimestampURL=tsa.example", "TimestampURL \"tsa.example\" is not an http or https URL"},
      {"TimestampURL=HTTP://tsa.example/", ""},
      {"TimestampPolicy=1..2", "TimestampPolicy \"1..2\" is not an object identifier"},
      {"TimestampPolicy=tsa", "TimestampPolicy \"tsa\" is not an object identifier"},
      {"TimestampPolicy=1.3.6.1.4.1", ""},
      {"ArchiveTimestamp=true", "ArchiveTimestamp needs TimestampURL and EmbedValidationData"},
      {"TimestampURL=http://t/\nArchiveTimestamp=true", "ArchiveTimestamp needs TimestampURL"},
      {"TimestampURL=http://t/\nEmbedValidationData=1\nArchiveTimestamp=true", ""},
      {"EmbedValidationData=maybe", "EmbedValidationData \"maybe\" is not true, false"},
      {"OutgoingTimeoutSeconds=0",
       "OutgoingTimeoutSeconds \"0\" is not a whole number from 1 to 60"},
      {"OutgoingTimeoutSeconds=61", "OutgoingTimeoutSeconds \"61\" is not a whole number"},
      {"Store=mysql", "Store \"mysql\" is not file or postgresql"},
      {"Store=postgresql", "Store \"postgresql\" needs DatabaseURL"},
      {"Store=postgresql\nDatabaseURL=", "Store \"postgresql\" needs DatabaseURL"},
      {"Store=postgresql\nDatabaseURL=x\nDatabasePasswordFile=a\0"s,
       "DatabasePasswordFile \"a\\u0000\" holds a character"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    test::TTempFolder app;
    app.Write("scrivanalink.cfg", c.file);
    // The accepted cases skip the catch below, so any exception at all fails them through
    // EXPECT_NO_THROW.
    if (c.message.empty()) {
      EXPECT_NO_THROW(LoadConfiguration(app.Path()));
      continue;
    }
    // Only EConfigurationError is caught, so a failure of any other type escapes and fails the
    // test, as does a load that returns normally.
    try {
      LoadConfiguration(app.Path());
      ADD_FAILURE() << "expected the start to fail";
    } catch (const EConfigurationError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      // The message must stay one line even when the value itself held control characters.
      EXPECT_THAT(e.what(), Not(HasSubstr("\n")));
    }
  }
}

// Unlike a missing file, which gives Defaults in the first test, a file that is present but
// unreadable must stop the start rather than fall back to defaults.
TEST(ConfigurationTest, AConfigurationFileThatCannotBeReadFailsTheStart) {
  test::TTempFolder app;
  // A folder under the file's name exists but cannot be read as a file.
  std::filesystem::create_directory(app / "scrivanalink.cfg");
  EXPECT_THROW(LoadConfiguration(app.Path()), EConfigurationError);
}

// The password is the file's first line as it stands (spaces kept), without the CR of a file
// written on Windows; a file that does not read names itself, not what it might hold.
TEST(ConfigurationTest, ADatabasePasswordIsTheFirstLineOfItsFile) {
  // The last case shows that an empty first line is read as an empty password and not skipped to
  // the next line, while an entirely empty file below is refused.
  const struct {
    std::string content;
    std::string password;
  } cases[] = {{"s3cret\n", "s3cret"},
               {"s3cret", "s3cret"},
               {"s3cret\r\nnext\n", "s3cret"},
               {" with spaces \n", " with spaces "},
               {"\nsecond line\n", ""}};
  test::TTempFolder folder;
  // One folder serves every case, because Write replaces db.pass each time before it is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    folder.Write("db.pass", c.content);
    EXPECT_EQ(ReadDatabasePassword(folder / "db.pass"), c.password);
  }
  // A missing file and an empty file fail alike, with a runtime_error whose text is exactly the
  // key and the path and never anything read from the file.
  folder.Write("empty.pass", "");
  for (const std::filesystem::path& file : {folder / "missing.pass", folder / "empty.pass"}) {
    try {
      ReadDatabasePassword(file);
      ADD_FAILURE() << file << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "DatabasePasswordFile " + file.string() + " cannot be read");
    }
  }
}

} // namespace
} // namespace scrivana
