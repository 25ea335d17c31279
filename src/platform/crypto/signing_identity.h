#pragma once

#include "platform/crypto/secret.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace scrivana::crypto {

// A certificate with its private key and the chain above it, as a PKCS#12 file holds them.
// Copies share the same immutable objects; one identity may sign on several threads at once.
class TSigningIdentity {
public:
  // Opens PKCS#12 bytes with password. The password is wiped (OPENSSL_cleanse) before this
  // returns, whether the file opened or not. Throws ECryptoError for bytes that are not PKCS#12,
  // a wrong password, or a file without a certificate or without its private key.
  static TSigningIdentity FromPkcs12(std::string_view pkcs12, TSecret password);

  // The subject of the certificate, one line ("CN=..., O=...").
  std::string SubjectName() const;
  // The certificate's serial number in uppercase hexadecimal.
  std::string SerialNumber() const;

  // A detached CMS SignedData (DER) over the concatenation of parts, in order, ready for a PDF
  // signature's /Contents with SubFilter ETSI.CAdES.detached: SHA-256, the signer's certificate
  // and chain included, signed attributes content-type, message-digest and signing-certificate-v2
  // (ESS, RFC 5035) and no signing-time attribute (the signing time of a CAdES baseline signature
  // in a PDF is the signature dictionary's /M). Throws ECryptoError when signing fails.
  //
  // When timestamp is set it is called with the signature value once it is made; a token it
  // answers (a DER time-stamp token, checked by the caller, at most a few KiB) is added as the
  // unsigned attribute id-aa-signatureTimeStampToken (1.2.840.113549.1.9.16.2.14) before the
  // signature is encoded, and an empty answer leaves the signature without one.
  using TTimestampSource = std::function<std::string(std::string_view signatureValue)>;
  std::string SignDetachedCms(std::span<const std::string_view> parts,
                              const TTimestampSource& timestamp = {}) const;

private:
  struct TImpl;
  explicit TSigningIdentity(std::shared_ptr<const TImpl> impl);
  std::shared_ptr<const TImpl> FImpl;
};

} // namespace scrivana::crypto
