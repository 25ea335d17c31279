/*
 * Loads what the signer signs with from disk and keeps it between calls. LoadSigningCredentials
 * opens the PKCS#12 file with a password from the environment or the first line of a password
 * file, then reads the PEM public key and checks that it parses. Each failure becomes an
 * ESigningError naming the file. TSigningCredentialsCache stats the three files on every Get and
 * reloads only when a stamp differs, under one mutex. SigningUnavailableReason runs the same
 * checks up front for a start-up message.
 */
#include "signing/signing_credentials.h"

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/rsa_key.h"
#include "platform/crypto/secret.h"
#include "signing/signing_errors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace scrivana {
namespace {

namespace stdfs = std::filesystem;

// A password file longer than this is not a password file; its first line must lie within.
constexpr std::size_t MaxPasswordFileBytes = 64 * 1024;

// ENOENT gets its own wording; any other errno is spelled out with strerror.
std::string CannotRead(std::string_view what, const stdfs::path& file, int error) {
  if (error == ENOENT)
    return std::string(what) + " " + file.string() + " is missing";
  return std::string(what) + " " + file.string() + " cannot be read: " + std::strerror(error);
}

// A failed open reports the errno of the open; a read error midway reports EIO, since the stream
// keeps no errno.
std::string ReadWholeFile(const stdfs::path& file, std::string_view what) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw ESigningError(CannotRead(what, file, errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw ESigningError(CannotRead(what, file, EIO));
  return bytes;
}

// The first line of the file, read into one buffer of fixed size (no stream buffers, no
// reallocation) so that every copy of the password can be wiped.
crypto::TSecret ReadPasswordFile(const stdfs::path& file) {
  // O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw ESigningError(CannotRead("The certificate password file", file, errno));
  std::string buffer(MaxPasswordFileBytes, '\0');
  std::size_t size = 0;
  int error = 0;
  // Loops because read may return fewer bytes than asked: EINTR restarts it and 0 means end of
  // file. A file longer than 64 KiB is cut at that size.
  while (size < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - size);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      error = errno;
    if (got <= 0)
      break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // The buffer is wiped before throwing, since it may already hold part of the password.
  if (error != 0) {
    crypto::Wipe(buffer);
    throw ESigningError(CannotRead("The certificate password file", file, error));
  }
  std::size_t end = 0;
  // Stops at the first CR or LF, so "secret\r\n" gives end 6 and a Windows line ending stays out
  // of the password; a file with no line break gives all it read.
  while (end < size && buffer[end] != '\n' && buffer[end] != '\r')
    ++end;
  crypto::TSecret password(buffer.data(), end);
  crypto::Wipe(buffer);
  return password;
}

crypto::TSecret ReadPassword(const TSigningSettings& settings) {
  // The environment stays as the process got it; only the copies made here are wiped.
  if (const char* value = std::getenv(CertificatePasswordVariable); value && *value)
    return crypto::TSecret(value, std::strlen(value));
  // An empty environment variable counts as unset; with no file configured there is no password
  // source.
  if (settings.CertificatePasswordFile.empty())
    throw ESigningError(std::string("The certificate password is not set: set the environment "
                                    "variable ") +
                        CertificatePasswordVariable + " or the setting CertificatePasswordFile");
  return ReadPasswordFile(settings.CertificatePasswordFile);
}

crypto::TSigningIdentity LoadIdentity(const TSigningSettings& settings) {
  const std::string pkcs12 = ReadWholeFile(settings.CertificateFile, "The signing certificate");
  // Read after the certificate, so a missing certificate is reported first; the secret is then
  // moved into FromPkcs12.
  crypto::TSecret password = ReadPassword(settings);
  try {
    return crypto::TSigningIdentity::FromPkcs12(pkcs12, std::move(password));
  } catch (const crypto::ECryptoError& error) {
    throw ESigningError("The signing certificate " + settings.CertificateFile.string() +
                        " does not open with its password: " + error.what());
  }
}

std::string LoadPublicKey(const TSigningSettings& settings) {
  std::string pem = ReadWholeFile(settings.SignatureDataPublicKey, "The signature data public key");
  try {
    // Parsed only to prove that it loads; the caller gets the PEM text, not the parsed key.
    crypto::TPublicKey::FromPem(pem);
  } catch (const crypto::ECryptoError& error) {
    throw ESigningError("The signature data public key " +
                        settings.SignatureDataPublicKey.string() +
                        " is not an RSA public key in PEM: " + error.what());
  }
  return pem;
}

} // namespace

TSigningSettings TSigningSettings::InFolder(const stdfs::path& applicationFolder) {
  TSigningSettings settings;
  settings.CertificateFile = applicationFolder / CertificateFileName;
  settings.SignatureDataPublicKey = applicationFolder / DefaultSignatureDataPublicKey;
  return settings;
}

TSigningCredentials LoadSigningCredentials(const TSigningSettings& settings) {
  // Identity first, so when both files are bad, the certificate error is the one thrown.
  crypto::TSigningIdentity identity = LoadIdentity(settings);
  return TSigningCredentials{std::move(identity), LoadPublicKey(settings)};
}

TSigningCredentialsCache::TSigningCredentialsCache(TSigningSettings settings)
    : FSettings(std::move(settings)) {}

std::vector<TSigningCredentialsCache::TFileStamp> TSigningCredentialsCache::Stamps() const {
  std::vector<TFileStamp> stamps;
  // Always three stamps in this fixed order, so vector equality compares each file with its own
  // earlier stamp.
  for (const stdfs::path* file : {&FSettings.CertificateFile, &FSettings.CertificatePasswordFile,
                                  &FSettings.SignatureDataPublicKey}) {
    TFileStamp stamp;
    struct stat status {};
    // An empty path or a failed stat leaves the default stamp, so a file appearing or vanishing
    // also counts as a change.
    if (!file->empty() && ::stat(file->c_str(), &status) == 0) {
      stamp.Exists = true;
      stamp.Device = status.st_dev;
      stamp.Inode = status.st_ino;
      stamp.Size = static_cast<std::uint64_t>(status.st_size);
      stamp.ModifiedSeconds = status.st_mtim.tv_sec;
      // The nanoseconds catch a rewrite within the same second.
      stamp.ModifiedNanoseconds = status.st_mtim.tv_nsec;
    }
    stamps.push_back(stamp);
  }
  return stamps;
}

std::shared_ptr<const TSigningCredentials> TSigningCredentialsCache::Get() {
  std::lock_guard lock(FMutex);
  // Stamped before reading: a file replaced during the load then differs from its stamp, and the
  // next call reads it again.
  std::vector<TFileStamp> stamps = Stamps();
  // Reused only when something is loaded and all three stamps match.
  if (FCurrent && stamps == FStamps)
    return FCurrent;
  // Dropped before loading, so a load that throws leaves nothing cached and FStamps untouched, and
  // the next call tries again; callers still holding the old pointer keep their copy.
  FCurrent.reset();
  FCurrent = std::make_shared<const TSigningCredentials>(LoadSigningCredentials(FSettings));
  FStamps = std::move(stamps);
  return FCurrent;
}

std::optional<std::string> SigningUnavailableReason(const TSigningSettings& settings) {
  std::vector<std::string> missing;
  std::error_code error;
  // exists with an error_code returns false instead of throwing, so a path that cannot be checked
  // counts as missing.
  if (!stdfs::exists(settings.CertificateFile, error))
    missing.push_back("no certificate " + settings.CertificateFile.string());
  const char* variable = std::getenv(CertificatePasswordVariable);
  // The password counts as missing only when the variable is unset or empty and the file is not
  // configured or absent.
  if ((variable == nullptr || *variable == '\0') &&
      (settings.CertificatePasswordFile.empty() ||
       !stdfs::exists(settings.CertificatePasswordFile, error)))
    missing.push_back(std::string("no certificate password (") + CertificatePasswordVariable +
                      " or CertificatePasswordFile)");
  if (!stdfs::exists(settings.SignatureDataPublicKey, error))
    missing.push_back("no signature data public key " + settings.SignatureDataPublicKey.string());
  if (!missing.empty()) {
    std::string reason;
    // Joined with ", ", e.g. "no certificate /app/scrivana.pfx, no signature data public key
    // /app/scrivana.pub.pem".
    for (const std::string& item : missing)
      reason += (reason.empty() ? "" : ", ") + item;
    return reason;
  }
  // With every file present, only a full load reveals a wrong password or a bad key; only
  // ESigningError becomes a reason, and other exceptions propagate.
  try {
    LoadSigningCredentials(settings);
  } catch (const ESigningError& failure) {
    return failure.what();
  }
  return std::nullopt;
}

} // namespace scrivana
