#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::crypto {

// Certificates a chain may end in, read from PEM text holding any number of "CERTIFICATE"
// blocks. Copies share the same immutable store; one store may check chains on several threads.
class TTrustAnchors {
public:
  // Throws ECryptoError for text holding no certificate or a block that does not parse.
  static TTrustAnchors FromPem(std::string_view pem);
  std::size_t Count() const;

  struct TImpl;
  const TImpl& Impl() const { return *FImpl; }

private:
  explicit TTrustAnchors(std::shared_ptr<const TImpl> impl);
  std::shared_ptr<const TImpl> FImpl;
};

// What an RFC 3161 time-stamp token says and whether it holds.
struct TTimestampCheck {
  std::string Time;       // genTime, "YYYY-MM-DDTHH:MM:SSZ"
  std::string TsaSubject; // the subject of the certificate that signed the token, RFC 2253
  // The token's message imprint equals the hash (by the token's own algorithm) of what it stamps.
  bool ImprintMatches = false;
  // The token's CMS signature checks out against the TSA certificate it carries.
  bool SignatureValid = false;
};

// Whether a signer's certificate leads to a trust anchor.
enum class TChainStatus {
  NoTrustAnchors, // none were given: nothing can be said
  Trusted,        // a chain to an anchor was built and every certificate in it checks out
  Untrusted,      // no such chain (ChainError says why)
};

// What a detached CMS SignedData says of its first signer and of the content it signs.
struct TCmsSignatureCheck {
  std::string SignerSubject;   // RFC 2253, "" when the signer's certificate is not in the CMS
  std::string SignerSerial;    // uppercase hexadecimal
  std::string DigestAlgorithm; // "SHA256", ...
  // The signingTime signed attribute, "YYYY-MM-DDTHH:MM:SSZ", when there is one.
  std::optional<std::string> SigningTime;
  // The message-digest attribute equals the content's hash (without signed attributes: the
  // signature over the content checks out).
  bool DigestMatches = false;
  // The signature over the signed attributes checks out against the signer's certificate.
  bool SignatureValid = false;
  TChainStatus Chain = TChainStatus::NoTrustAnchors;
  std::string ChainError; // OpenSSL's reason when Untrusted
  // The signature-time-stamp unsigned attribute (id-aa-signatureTimeStampToken), checked against
  // the signature value.
  std::optional<TTimestampCheck> Timestamp;
  // The adbe-revocationInfoArchival signed attribute: CRLs and OCSP answers held in the CMS.
  bool HasRevocationArchival = false;
};

// Checks cms (DER) over content (the concatenation of the parts, in order). extraCertificates
// (DER) may complete the chain (a document's own store of certificates); anchors, when given,
// decide Chain. Never throws for a signature that does not check out: that is what the result
// says. Throws ECryptoError for bytes that are not a CMS SignedData with a signer.
TCmsSignatureCheck CheckDetachedCms(std::string_view cms, std::span<const std::string_view> content,
                                    std::span<const std::string> extraCertificates,
                                    const TTrustAnchors* anchors);

// Checks an RFC 3161 time-stamp token (a DER ContentInfo) over content (the concatenation of the
// parts, in order), as a document timestamp is. Throws ECryptoError for bytes that are not a
// time-stamp token.
TTimestampCheck CheckTimestampToken(std::string_view token,
                                    std::span<const std::string_view> content);

} // namespace scrivana::crypto
