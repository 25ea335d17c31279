/*
 * Makes throwaway key and certificate files by running the openssl command-line program through
 * RunProgram. MakeTestCertificate produces a self-signed RSA certificate, its public key and a
 * password-protected PKCS#12 bundle. MakeTestServerCertificate makes a CA and a server key and
 * request, then has the CA sign the request with extensions taken from a side file. Each step
 * reads files that the step before it wrote, so the RunTool calls must run in the order shown.
 */
#include "support/test_certificate.h"

#include "support/service_process.h"

#include <fstream>
#include <stdexcept>

namespace scrivana::test {

std::string RunTool(std::string_view program, const std::vector<std::string>& args) {
  // The program is looked up only in /usr/bin, never on PATH.
  const std::filesystem::path path = std::filesystem::path("/usr/bin") / std::string(program);
  const TRunResult result = RunProgram(path, args, std::chrono::seconds(60));
  // Only Code is checked; the error message joins the command with its arguments and appends the
  // tool's standard error.
  if (result.Exit.Code != 0) {
    std::string command(program);
    for (const std::string& arg : args)
      command += " " + arg;
    throw std::runtime_error(command + " failed (" + std::to_string(result.Exit.Code) +
                             "): " + result.Stderr);
  }
  return result.Stdout;
}

TTestCertificate MakeTestCertificate(const std::filesystem::path& folder, std::string_view name,
                                     std::string_view commonName) {
  const std::string prefix = (folder / std::string(name)).string();
  // The password includes name, so two certificates made in one folder get different passwords;
  // for example, the default name "signer" gives "test password signer".
  TTestCertificate certificate{prefix + ".key.pem", prefix + ".pub.pem", prefix + ".cert.pem",
                               prefix + ".p12", "test password " + std::string(name)};
  // -nodes writes the private key unencrypted, which the pkey and pkcs12 steps below rely on,
  // since they pass no input password.
  RunTool("openssl",
          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
           certificate.PrivateKeyPem.string(), "-out", certificate.CertificatePem.string(), "-days",
           "30", "-subj", "/CN=" + std::string(commonName) + "/O=Scrivana Tests"});
  RunTool("openssl", {"pkey", "-in", certificate.PrivateKeyPem.string(), "-pubout", "-out",
                      certificate.PublicKeyPem.string()});
  RunTool("openssl", {"pkcs12", "-export", "-inkey", certificate.PrivateKeyPem.string(), "-in",
                      certificate.CertificatePem.string(), "-out", certificate.Pkcs12.string(),
                      "-passout", "pass:" + certificate.Password});
  return certificate;
}

TTestServerCertificate MakeTestServerCertificate(const std::filesystem::path& folder,
                                                 std::string_view name) {
  const std::string prefix = (folder / std::string(name)).string();
  TTestServerCertificate files{prefix + ".ca.cert.pem", prefix + ".ca.key.pem",
                               prefix + ".cert.pem", prefix + ".key.pem"};
  // These options are shared by the CA key and the server key: a fresh P-256 EC key written
  // without encryption.
  const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), newKey.begin(), newKey.end());
  ca.insert(ca.end(),
            {"-keyout", files.CaPrivateKeyPem.string(), "-out", files.CaCertificatePem.string(),
             "-days", "30", "-subj", "/CN=Scrivana Test CA/O=Scrivana Tests", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
  RunTool("openssl", ca);

  // The request and the extension file are intermediate files, left in folder beside the results.
  const std::string request = prefix + ".csr.pem";
  std::vector<std::string> server = {"req"};
  server.insert(server.end(), newKey.begin(), newKey.end());
  server.insert(server.end(), {"-keyout", files.PrivateKeyPem.string(), "-out", request, "-subj",
                               "/CN=localhost/O=Scrivana Tests"});
  RunTool("openssl", server);

  const std::string extensions = prefix + ".ext";
  // The temporary ofstream is flushed and closed at the end of this statement, before openssl
  // reads the file.
  std::ofstream(extensions) << "basicConstraints=CA:FALSE\n"
                               "keyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=serverAuth\n"
                               "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  // -CAcreateserial lets openssl create a serial-number file next to the CA certificate the first
  // time it signs.
  RunTool("openssl", {"x509", "-req", "-in", request, "-CA", files.CaCertificatePem.string(),
                      "-CAkey", files.CaPrivateKeyPem.string(), "-CAcreateserial", "-out",
                      files.CertificatePem.string(), "-days", "30", "-extfile", extensions});
  return files;
}

} // namespace scrivana::test
