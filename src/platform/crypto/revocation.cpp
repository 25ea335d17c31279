/*
 * Reads certificates, OCSP answers and CRLs for revocation checks: the OCSP and CRL URLs a
 * certificate names, its issuer among candidates, an OCSP request and a check of its reply, and a
 * CRL's DER. Nothing is kept between calls. OcspRequest and CheckOcspReply both build the
 * certificate id through CertificateId, so a reply to a request made here is matched by the same
 * id.
 */
#include "platform/crypto/revocation.h"

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/detail/openssl_error.h"
#include "platform/crypto/detail/openssl_handles.h"

#include <memory>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace scrivana::crypto {
namespace {

using TCertId = std::unique_ptr<OCSP_CERTID, detail::TFreeWith<OCSP_CERTID_free>>;
using TOcspRequest = std::unique_ptr<OCSP_REQUEST, detail::TFreeWith<OCSP_REQUEST_free>>;
using TOcspResponse = std::unique_ptr<OCSP_RESPONSE, detail::TFreeWith<OCSP_RESPONSE_free>>;
using TOcspBasic = std::unique_ptr<OCSP_BASICRESP, detail::TFreeWith<OCSP_BASICRESP_free>>;
using TCrl = std::unique_ptr<X509_CRL, detail::TFreeWith<X509_CRL_free>>;

// Reads one DER certificate from the start of the bytes; a failure throws with OpenSSL's reason.
detail::TX509 ReadCertificate(std::string_view der) {
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  detail::TX509 certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
  if (!certificate)
    detail::ThrowCryptoError("not a certificate");
  return certificate;
}

// Gives "" for a null or non-URI general name, which callers skip; the IA5String need not be
// terminated, so its length is used.
std::string Uri(const GENERAL_NAME* name) {
  if (name == nullptr || name->type != GEN_URI)
    return {};
  const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                     static_cast<std::size_t>(ASN1_STRING_length(uri)));
}

// The OCSP id hashes the issuer's name and key with SHA-1 and carries the subject's serial number,
// so both certificates are read.
TCertId CertificateId(std::string_view certificate, std::string_view issuer) {
  detail::TX509 subject = ReadCertificate(certificate);
  detail::TX509 issuerCertificate = ReadCertificate(issuer);
  TCertId id(OCSP_cert_to_id(EVP_sha1(), subject.get(), issuerCertificate.get()));
  if (!id)
    detail::ThrowCryptoError("cannot name the certificate for OCSP");
  return id;
}

} // namespace

TRevocationSources RevocationSources(std::string_view certificate) {
  detail::TX509 parsed = ReadCertificate(certificate);
  TRevocationSources sources;
  // Null when the extension is absent; the loop condition then ends at once.
  auto* access = static_cast<AUTHORITY_INFO_ACCESS*>(
      X509_get_ext_d2i(parsed.get(), NID_info_access, nullptr, nullptr));
  for (int i = 0; access != nullptr && i < sk_ACCESS_DESCRIPTION_num(access); ++i) {
    const ACCESS_DESCRIPTION* entry = sk_ACCESS_DESCRIPTION_value(access, i);
    // Only id-ad-ocsp entries count; caIssuers and other entries are skipped.
    if (OBJ_obj2nid(entry->method) == NID_ad_OCSP)
      if (std::string uri = Uri(entry->location); !uri.empty())
        sources.OcspUrls.push_back(std::move(uri));
  }
  AUTHORITY_INFO_ACCESS_free(access);
  auto* points = static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(parsed.get(), NID_crl_distribution_points, nullptr, nullptr));
  for (int i = 0; points != nullptr && i < sk_DIST_POINT_num(points); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points, i);
    // Type 0 is a fullName list; a name relative to the CRL issuer, or no name at all, gives no
    // URL.
    if (point->distpoint == nullptr || point->distpoint->type != 0)
      continue;
    const GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j)
      if (std::string uri = Uri(sk_GENERAL_NAME_value(names, j)); !uri.empty())
        sources.CrlUrls.push_back(std::move(uri));
  }
  CRL_DIST_POINTS_free(points);
  return sources;
}

std::string CertificateSubject(std::string_view certificate) {
  detail::TX509 parsed = ReadCertificate(certificate);
  detail::TBio bio(BIO_new(BIO_s_mem()));
  // Without ASN1_STRFLGS_ESC_MSB, UTF-8 bytes above 0x7F print as they are rather than as escapes.
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(parsed.get()), 0,
                                 XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    detail::ThrowCryptoError("cannot print a certificate's subject");
  char* data = nullptr;
  // data points into the BIO's own buffer, so it is copied into the string before bio is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::size_t> FindIssuer(std::string_view certificate,
                                      const std::vector<std::string>& candidates) {
  detail::TX509 subject = ReadCertificate(certificate);
  // The first candidate passing both checks wins; a candidate that is not a certificate throws
  // even when a later one would match.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    detail::TX509 candidate = ReadCertificate(candidates[i]);
    // X509_check_issued compares names and key identifiers; X509_verify below proves that the
    // candidate's key actually signed the certificate.
    if (X509_check_issued(candidate.get(), subject.get()) != X509_V_OK)
      continue;
    EVP_PKEY* key = X509_get0_pubkey(candidate.get());
    if (key != nullptr && X509_verify(subject.get(), key) == 1)
      return i;
  }
  // Failed verifications leave entries in the queue; dropping them keeps a later ThrowCryptoError
  // from reporting a stale reason.
  detail::TakeOpenSslReason();
  return std::nullopt;
}

std::string OcspRequest(std::string_view certificate, std::string_view issuer) {
  TCertId id = CertificateId(certificate, issuer);
  TOcspRequest request(OCSP_REQUEST_new());
  if (!request || OCSP_request_add0_id(request.get(), id.get()) == nullptr)
    detail::ThrowCryptoError("cannot make an OCSP request");
  // Released only after the check: add0 takes ownership on success alone, and on failure TCertId
  // still frees the id.
  id.release(); // the request owns it now
  // A null value with length -1 makes OpenSSL generate a random nonce of its default length.
  if (OCSP_request_add1_nonce(request.get(), nullptr, -1) != 1)
    detail::ThrowCryptoError("cannot add the OCSP nonce");
  unsigned char* der = nullptr;
  const int size = i2d_OCSP_REQUEST(request.get(), &der);
  if (size <= 0)
    detail::ThrowCryptoError("cannot encode the OCSP request");
  std::string result(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return result;
}

void CheckOcspReply(std::string_view reply, std::string_view certificate, std::string_view issuer) {
  const auto* in = reinterpret_cast<const unsigned char*>(reply.data());
  TOcspResponse response(d2i_OCSP_RESPONSE(nullptr, &in, static_cast<long>(reply.size())));
  if (!response) {
    detail::TakeOpenSslReason();
    throw ECryptoError("the answer is not an OCSP response");
  }
  // A non-successful status such as tryLater carries no basic response, so its name is reported
  // instead.
  const int status = OCSP_response_status(response.get());
  if (status != OCSP_RESPONSE_STATUS_SUCCESSFUL)
    throw ECryptoError(std::string("the OCSP responder answered ") +
                       OCSP_response_status_str(status));
  TOcspBasic basic(OCSP_response_get1_basic(response.get()));
  if (!basic) {
    detail::TakeOpenSslReason();
    throw ECryptoError("the OCSP response is not a basic response");
  }
  TCertId id = CertificateId(certificate, issuer);
  // Searching from -1 starts at the first entry, and -1 comes back when no entry matches the id.
  // The status the entry holds is not read here.
  if (OCSP_resp_find(basic.get(), id.get(), -1) < 0)
    throw ECryptoError("the OCSP response says nothing of the certificate asked for");
}

std::string CrlDer(std::string_view crl) {
  detail::TBio bio = detail::MemoryBio(crl.data(), crl.size());
  // PEM is recognised by its first ten bytes, "-----BEGIN"; anything else, however short, is read
  // as DER.
  TCrl parsed(crl.substr(0, 10) == "-----BEGIN"
                  ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)
                  : d2i_X509_CRL_bio(bio.get(), nullptr));
  if (!parsed) {
    detail::TakeOpenSslReason();
    throw ECryptoError("the answer is not a CRL");
  }
  unsigned char* der = nullptr;
  // Re-encoding yields DER whichever form came in.
  const int size = i2d_X509_CRL(parsed.get(), &der);
  if (size <= 0)
    detail::ThrowCryptoError("cannot encode the CRL");
  std::string result(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return result;
}

} // namespace scrivana::crypto
