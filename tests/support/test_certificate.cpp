#include "support/test_certificate.h"

#include "support/service_process.h"

#include <stdexcept>

namespace scrivana::test {

std::string RunTool(std::string_view program, const std::vector<std::string>& args) {
  const std::filesystem::path path = std::filesystem::path("/usr/bin") / std::string(program);
  const TRunResult result = RunProgram(path, args, std::chrono::seconds(60));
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
  TTestCertificate certificate{prefix + ".key.pem", prefix + ".pub.pem", prefix + ".cert.pem",
                               prefix + ".p12", "test password " + std::string(name)};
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

} // namespace scrivana::test
