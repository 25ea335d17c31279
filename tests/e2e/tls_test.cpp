#include "service_fixture.h"
#include "support/test_certificate.h"

#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace scrivana::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string KVersionAnswer = R"({"result":["1.8.0"]})";

// A client that trusts the test CA and allows exactly one protocol version (argv: CA file, port,
// the ssl.TLSVersion name). Prints the version agreed, the status and the body.
constexpr char KVersionClient[] = R"(
import http.client, ssl, sys
ca, port, version = sys.argv[1], int(sys.argv[2]), sys.argv[3]
context = ssl.create_default_context(cafile=ca)
context.minimum_version = context.maximum_version = getattr(ssl.TLSVersion, version)
connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=20)
connection.request("GET", "/scrivana/VersionManager.protocolVersion")
answer = connection.getresponse()
print(connection.sock.version(), answer.status, answer.read().decode())
)";

// A client that offers TLS 1.1 up to the version named (argv as above). Its own security level
// is lowered so that it can offer TLS 1.1 at all: a refusal is then the server's. Prints the
// version agreed or the reason of the refusal.
constexpr char KOldClient[] = R"(
import socket, ssl, sys, warnings
warnings.simplefilter("ignore", DeprecationWarning)
ca, port, version = sys.argv[1], int(sys.argv[2]), sys.argv[3]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.load_verify_locations(ca)
context.set_ciphers("DEFAULT:@SECLEVEL=0")
context.minimum_version = ssl.TLSVersion.TLSv1_1
context.maximum_version = getattr(ssl.TLSVersion, version)
try:
    with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            print(tls.version())
except ssl.SSLError as error:
    print("refused:", error.reason)
)";

std::vector<std::string> Files(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    names.push_back(stdfs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The service with a certificate for 127.0.0.1 issued by a test CA, its files named relative to
// the application folder as an installation would.
class TlsTest : public TServiceTest {
protected:
  void SetUp() override {
    stdfs::create_directories(FApp / "tls");
    FCertificate = MakeTestServerCertificate(FApp / "tls");
  }

  void StartHttps() {
    Configure("TLSCertificateFile=tls/server.cert.pem\r\nTLSKeyFile=tls/server.key.pem\r\n");
    Start();
  }

  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(FPort) + path;
  }

  TRunResult Python(const char* script, const std::string& version) const {
    return RunProgram("/usr/bin/python3", {"-c", script, FCertificate.CaCertificatePem.string(),
                                           std::to_string(FPort), version});
  }

  TTestServerCertificate FCertificate;
};

TEST_F(TlsTest, ClientsThatTrustTheCaTalkTls12And13AndNothingElse) {
  StartHttps();

  const TRunResult curl =
      RunProgram("/usr/bin/curl",
                 {"-sS", "--max-time", "20", "--cacert", FCertificate.CaCertificatePem.string(),
                  Url("/scrivana/VersionManager.protocolVersion")});
  EXPECT_EQ(curl.Exit.Code, 0) << curl.Stderr;
  EXPECT_EQ(curl.Stdout, KVersionAnswer);
  // The refused twin: trusting another CA, curl cannot trust the certificate.
  const auto other = MakeTestServerCertificate(FApp / "tls", "other");
  const TRunResult untrusted = RunProgram(
      "/usr/bin/curl", {"-sS", "--max-time", "20", "--cacert", other.CaCertificatePem.string(),
                        Url("/scrivana/VersionManager.protocolVersion")});
  EXPECT_EQ(untrusted.Exit.Code, 60) << untrusted.Stdout << untrusted.Stderr;

  struct TCase {
    const char* script;
    std::string version;
    std::string printed;
  };
  const TCase cases[] = {
      {KVersionClient, "TLSv1_2", "TLSv1.2 200 " + KVersionAnswer + "\n"},
      {KVersionClient, "TLSv1_3", "TLSv1.3 200 " + KVersionAnswer + "\n"},
      // The same weakened client is served TLS 1.2 when it may use it ...
      {KOldClient, "TLSv1_2", "TLSv1.2\n"},
      // ... and refused by the server, with the alert that says why, when it offers only 1.1.
      {KOldClient, "TLSv1_1", "refused: TLSV1_ALERT_PROTOCOL_VERSION\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.version + (c.script == KOldClient ? " (old client)" : ""));
    const TRunResult run = Python(c.script, c.version);
    EXPECT_EQ(run.Exit.Code, 0) << run.Stderr;
    EXPECT_EQ(run.Stdout, c.printed) << run.Stderr;
  }

  // Plain HTTP to the port gets no answer at all, let alone a 200.
  EXPECT_EQ(Client().Get("/scrivana/VersionManager.protocolVersion").Status, 0);
  const std::string raw = SendRaw(FPort, "GET /scrivana/VersionManager.protocolVersion "
                                         "HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(raw, Not(HasSubstr("HTTP/1.1 200"))) << raw;

  // None of the refused clients hurt the service.
  EXPECT_EQ(THttpTestClient(FPort, FCertificate.CaCertificatePem)
                .Get("/scrivana/VersionManager.protocolVersion")
                .Body,
            KVersionAnswer);
  Stop();
  const std::string stderrText = FOutput.Read("child.stderr");
  EXPECT_THAT(stderrText, HasSubstr("listening on port " + std::to_string(FPort) + " (HTTPS)"));
  // Failed handshakes say nothing: listening, stopping and stopped are all (beside the notes that
  // this folder has no signing certificate and that access control is off).
  std::vector<std::string> lines;
  std::istringstream stream(stderrText);
  for (std::string line; std::getline(stream, line);) {
    if (line.find("signPDF cannot sign") == std::string::npos &&
        line.find("without access control") == std::string::npos) {
      lines.push_back(line);
    }
  }
  EXPECT_EQ(lines.size(), 3u) << stderrText;
}

TEST_F(TlsTest, ACertificateThatDoesNotLoadFailsTheStartWithOneLine) {
  const auto other = MakeTestServerCertificate(FApp / "tls", "other");
  struct TCase {
    std::string name;
    std::string configuration;
    std::string reason;
  };
  const TCase cases[] = {
      {"certificate without key", "TLSCertificateFile=tls/server.cert.pem\r\n",
       "TLSCertificateFile is set without TLSKeyFile"},
      {"key without certificate", "TLSKeyFile=tls/server.key.pem\r\n",
       "TLSKeyFile is set without TLSCertificateFile"},
      {"missing certificate",
       "TLSCertificateFile=tls/none.pem\r\nTLSKeyFile=tls/server.key.pem\r\n",
       "the TLS certificate file " + (FApp / "tls/none.pem").string() + " does not load"},
      {"a key as certificate",
       "TLSCertificateFile=tls/server.key.pem\r\nTLSKeyFile=tls/server.key.pem\r\n",
       "the TLS certificate file " + (FApp / "tls/server.key.pem").string() + " does not load"},
      {"key of another certificate",
       "TLSCertificateFile=tls/server.cert.pem\r\nTLSKeyFile=" + other.PrivateKeyPem.string() +
           "\r\n",
       "the TLS key file " + other.PrivateKeyPem.string() +
           " does not match the certificate file " + (FApp / "tls/server.cert.pem").string()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.configuration);
    const std::vector<std::string> before = Files(FApp.Path());
    const auto result = RunProgram(ServiceProgram(), {"--app-dir", FApp.Path().string()});
    EXPECT_EQ(result.Exit.Code, 1);
    EXPECT_THAT(result.Stderr, StartsWith("ScrivanaLinkService: cannot start: " + c.reason));
    EXPECT_EQ(std::count(result.Stderr.begin(), result.Stderr.end(), '\n'), 1) << result.Stderr;
    EXPECT_EQ(Files(FApp.Path()), before);
    EXPECT_FALSE(IsListening(FPort));
  }
  // The accepted twin: the same folder with the certificate's own key starts.
  StartHttps();
  EXPECT_EQ(THttpTestClient(FPort, FCertificate.CaCertificatePem)
                .Get("/scrivana/VersionManager.protocolVersion")
                .Status,
            200);
  Stop();
}

} // namespace
} // namespace scrivana::test
