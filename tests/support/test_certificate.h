#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::test {

// A signing certificate made for a test with the openssl program; never checked in.
struct TTestCertificate {
  std::filesystem::path PrivateKeyPem;  // RSA 2048, PKCS#8, unencrypted
  std::filesystem::path PublicKeyPem;   // SubjectPublicKeyInfo
  std::filesystem::path CertificatePem; // self-signed
  std::filesystem::path Pkcs12;         // key and certificate, protected by Password
  std::string Password;
};

// Makes the files of a TTestCertificate in folder, their names starting with name. Throws
// std::runtime_error with openssl's messages when it fails.
TTestCertificate MakeTestCertificate(const std::filesystem::path& folder,
                                     std::string_view name = "signer",
                                     std::string_view commonName = "Scrivana Test Signer");

// A certificate authority and a server certificate it issued for 127.0.0.1 and localhost, made
// for a test with the openssl program (P-256 keys, unencrypted PEM); never checked in.
struct TTestServerCertificate {
  std::filesystem::path CaCertificatePem; // what a client trusts
  std::filesystem::path CaPrivateKeyPem;
  std::filesystem::path CertificatePem; // the server's certificate, issued by the CA
  std::filesystem::path PrivateKeyPem;  // the server's key
};

// Makes the files of a TTestServerCertificate in folder, their names starting with name. Throws
// std::runtime_error with openssl's messages when it fails.
TTestServerCertificate MakeTestServerCertificate(const std::filesystem::path& folder,
                                                 std::string_view name = "server");

// Runs a program of /usr/bin to its end and gives its standard output; throws std::runtime_error
// with its standard error when it does not exit with 0.
std::string RunTool(std::string_view program, const std::vector<std::string>& args);

} // namespace scrivana::test
