#pragma once

#include "platform/crypto/signing_identity.h"
#include "signing/signature_levels.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana {

inline constexpr std::string_view CertificateFileName = "scrivana.pfx";
inline constexpr std::string_view DefaultSignatureDataPublicKey = "scrivana.pub.pem";
// When set and not empty, the certificate password; the password file is then not read.
inline constexpr const char* CertificatePasswordVariable = "SCRIVANA_CERTIFICATE_PASSWORD";

// Where the signer finds what it signs with, fixed at start. Nothing is read when the settings
// are made: the files are read when signing first needs them (TSigningCredentialsCache), so the
// service starts without them and a certificate replaced on disk is used by the next call.
struct TSigningSettings {
  std::filesystem::path CertificateFile;         // PKCS#12
  std::filesystem::path CertificatePasswordFile; // its first line; empty when not configured
  std::filesystem::path SignatureDataPublicKey;  // PEM, SubjectPublicKeyInfo
  TLongTermSettings LongTerm;                    // B-B when left as it is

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

// The credentials LoadSigningCredentials reads, read by the first Get and again only when one of
// their files has changed: its inode, size or modification time as stat sees them, or whether it
// exists. So the PKCS#12 file is opened once, not by every signing call, and a certificate or key
// replaced on disk is still used by the next call. Safe from any number of threads; a load runs
// under a lock that the other callers wait for. Holds the identity in memory, the password never.
class TSigningCredentialsCache {
public:
  explicit TSigningCredentialsCache(TSigningSettings settings);
  TSigningCredentialsCache(const TSigningCredentialsCache&) = delete;
  TSigningCredentialsCache& operator=(const TSigningCredentialsCache&) = delete;

  // Throws ESigningError as LoadSigningCredentials does; a failed load is tried again by the next
  // call. What it hands out stays valid after a reload.
  std::shared_ptr<const TSigningCredentials> Get();
  const TSigningSettings& Settings() const { return FSettings; }

private:
  struct TFileStamp {
    bool Exists = false;
    std::uint64_t Device = 0, Inode = 0, Size = 0;
    std::int64_t ModifiedSeconds = 0, ModifiedNanoseconds = 0;
    bool operator==(const TFileStamp&) const = default;
  };
  std::vector<TFileStamp> Stamps() const;

  const TSigningSettings FSettings;
  std::mutex FMutex;
  std::vector<TFileStamp> FStamps; // of the files FCurrent was read from
  std::shared_ptr<const TSigningCredentials> FCurrent;
};

// Why LoadSigningCredentials would fail now (everything that is missing, or else the first load
// failure), one line; nothing when it would succeed. For the start-up message.
std::optional<std::string> SigningUnavailableReason(const TSigningSettings& settings);

} // namespace scrivana
