#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::crypto {

// Where a certificate says its revocation status is published.
struct TRevocationSources {
  std::vector<std::string> OcspUrls; // authority information access, id-ad-ocsp
  std::vector<std::string> CrlUrls;  // CRL distribution points, full names that are URIs
};

// The sources a DER certificate names. Throws ECryptoError for bytes that are not a certificate.
TRevocationSources RevocationSources(std::string_view certificate);

// The one-line subject of a DER certificate ("CN=..., O=..."), for messages.
std::string CertificateSubject(std::string_view certificate);

// The index in candidates (DER certificates) of the one that issued certificate, whose key
// verifies its signature; nothing when none did. A self-signed certificate is its own issuer.
std::optional<std::size_t> FindIssuer(std::string_view certificate,
                                      const std::vector<std::string>& candidates);

// A DER OCSP request (SHA-1 certificate id, as responders expect) for certificate issued by
// issuer, with a nonce.
std::string OcspRequest(std::string_view certificate, std::string_view issuer);

// Checks that reply is a successful OCSP response (a basic response) holding a status for
// certificate issued by issuer; throws ECryptoError saying why it is not. Its signature is the
// reader's to verify.
void CheckOcspReply(std::string_view reply, std::string_view certificate, std::string_view issuer);

// The DER of a CRL given as DER or PEM; throws ECryptoError for anything else.
std::string CrlDer(std::string_view crl);

} // namespace scrivana::crypto
