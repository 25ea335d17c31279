#pragma once

#include "platform/crypto/signing_identity.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace scrivana {

inline constexpr std::string_view CertificateFileName = "scrivana.pfx";
inline constexpr std::string_view DefaultSignatureDataPublicKey = "scrivana.pub.pem";
// When set and not empty, the certificate password; the password file is then not read.
inline constexpr const char* CertificatePasswordVariable = "SCRIVANA_CERTIFICATE_PASSWORD";

// Where the signer finds what it signs with, fixed at start. Nothing is read when the settings
// are made: the files are read by each signing call, so the service starts without them and a
// certificate replaced on disk is used by the next call.
struct TSigningSettings {
  std::filesystem::path CertificateFile;         // PKCS#12
  std::filesystem::path CertificatePasswordFile; // its first line; empty when not configured
  std::filesystem::path SignatureDataPublicKey;  // PEM, SubjectPublicKeyInfo

  // The application folder's "scrivana.pfx" and "scrivana.pub.pem", no password file.
  static TSigningSettings InFolder(const std::filesystem::path& applicationFolder);
};

// What one signing call signs with.
struct TSigningCredentials {
  crypto::TSigningIdentity Identity;
  std::string PublicKeyPem;
};

// Reads the certificate, opens it with its password and reads the public key. The password is
// the environment variable SCRIVANA_CERTIFICATE_PASSWORD when it is set and not empty, or else
// the first line of the password file (its line break not included); every copy of it is wiped
// once the certificate is open, whether it opened or not. Throws ESigningError naming what is
// missing or does not load; no message holds the password.
TSigningCredentials LoadSigningCredentials(const TSigningSettings& settings);

// Why LoadSigningCredentials would fail now (everything that is missing, or else the first load
// failure), one line; nothing when it would succeed. For the start-up message.
std::optional<std::string> SigningUnavailableReason(const TSigningSettings& settings);

} // namespace scrivana
