/*
 * Checks detached CMS signatures and RFC 3161 time-stamp tokens with OpenSSL and reports each
 * finding separately rather than one verdict. CheckDetachedCms parses the SignedData, finds the
 * first signer's certificate among the embedded and caller-given ones, checks digest and
 * signature, reads signing time, revocation archival and any time-stamp token, then checks the
 * chain when trust anchors are given. Trust anchors are parsed once from PEM and shared between
 * copies. Content arrives as parts hashed in order as if joined.
 */
#include "platform/crypto/cms_verification.h"

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/detail/openssl_error.h"
#include "platform/crypto/detail/openssl_handles.h"

#include <cstdio>
#include <ctime>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509_vfy.h>

namespace scrivana::crypto {

namespace {

using detail::TFreeWith;
using TPkcs7 = std::unique_ptr<PKCS7, TFreeWith<PKCS7_free>>;
using TTstInfo = std::unique_ptr<TS_TST_INFO, TFreeWith<TS_TST_INFO_free>>;
using TStore = std::unique_ptr<X509_STORE, TFreeWith<X509_STORE_free>>;
using TStoreContext = std::unique_ptr<X509_STORE_CTX, TFreeWith<X509_STORE_CTX_free>>;
using TAsn1Object = std::unique_ptr<ASN1_OBJECT, TFreeWith<ASN1_OBJECT_free>>;

// The signed attribute in which a signer archives the CRLs and OCSP answers it checked.
constexpr char RevocationInfoArchivalOid[] = "1.2.840.113583.1.1.8";

// Frees the stack and releases each certificate in it, since CMS_get1_certs hands out references
// the caller owns.
struct TCertStackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using TCertStack = std::unique_ptr<STACK_OF(X509), TCertStackFree>;

// A stack that only borrows its certificates.
struct TCertViewFree {
  // Frees only the stack, because PKCS7_get0_signers returns certificates that stay owned by the
  // token.
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using TCertView = std::unique_ptr<STACK_OF(X509), TCertViewFree>;

std::string TimeText(const ASN1_TIME* time) {
  std::tm parts{};
  // A null or unreadable time gives an empty text, not an error.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
    return {};
  char text[80]; // room for any int, though times stay within four-digit years
  // tm_year counts from 1900 and tm_mon from zero, hence the offsets; the text is an ISO 8601 UTC
  // time.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::string NameText(const X509_NAME* name) {
  detail::TBio bio(BIO_new(BIO_s_mem()));
  // RFC 2253 form without escaping bytes above 0x7F, so UTF-8 names print as text.
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    detail::ThrowCryptoError("cannot print a certificate's name");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The memory BIO's data is not NUL-terminated, so its reported length sets the size.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string SerialText(const ASN1_INTEGER* serial) {
  // The serial becomes hexadecimal through a BIGNUM; a failed conversion gives an empty text.
  BIGNUM* number = ASN1_INTEGER_to_BN(serial, nullptr);
  if (!number)
    return {};
  char* hex = BN_bn2hex(number);
  BN_free(number);
  std::string text = hex ? hex : "";
  OPENSSL_free(hex);
  return text;
}

// The hash by algorithm of the parts, or nothing for an algorithm OpenSSL does not know.
std::optional<std::string> Hash(const X509_ALGOR* algorithm,
                                std::span<const std::string_view> parts) {
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  // The digest is chosen by the identifier's NID; an unknown one gives null, which Equals treats
  // as no match.
  const EVP_MD* md = EVP_get_digestbynid(OBJ_obj2nid(object));
  if (md == nullptr)
    return std::nullopt;
  detail::TMdContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
    return std::nullopt;
  // Parts are fed in order, so parts "ab" and "c" hash like "abc".
  for (std::string_view part : parts)
    if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1)
      return std::nullopt;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), out, &size) != 1)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), size);
}

bool Equals(const ASN1_OCTET_STRING* octets, const std::optional<std::string>& bytes) {
  // A missing attribute or an unknown algorithm gives false rather than an exception.
  return octets != nullptr && bytes &&
         std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(octets)),
                          static_cast<std::size_t>(ASN1_STRING_length(octets))) == *bytes;
}

detail::TX509 ReadDerCertificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 gives null for bytes that do not parse; the caller skips those.
  return detail::TX509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::string Concatenate(std::span<const std::string_view> parts) {
  std::string all;
  for (std::string_view part : parts)
    all += part;
  return all;
}

void CheckChain(X509* signer, STACK_OF(X509) * untrusted, const TTrustAnchors& anchors,
                TCmsSignatureCheck& check);

} // namespace

struct TTrustAnchors::TImpl {
  std::vector<detail::TX509> Certificates;
};

TTrustAnchors::TTrustAnchors(std::shared_ptr<const TImpl> impl) : FImpl(std::move(impl)) {}

TTrustAnchors TTrustAnchors::FromPem(std::string_view pem) {
  auto impl = std::make_shared<TImpl>();
  detail::TBio bio = detail::MemoryBio(pem.data(), pem.size());
  ERR_clear_error();
  // Reads certificates until PEM_read_bio_X509 fails; the error queue then tells the end of the
  // text from a broken certificate.
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    impl->Certificates.emplace_back(certificate);
  const unsigned long last = ERR_peek_last_error();
  // Running out of PEM blocks shows as "no start line"; any other last error means a block failed
  // to parse.
  const bool endOfText = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM &&
                                       ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  if (!endOfText)
    detail::ThrowCryptoError("a certificate of the trust anchors does not parse");
  ERR_clear_error();
  // A text that parses but holds no certificate at all is refused.
  if (impl->Certificates.empty())
    throw ECryptoError("the trust anchors hold no PEM certificate");
  return TTrustAnchors(std::move(impl));
}

std::size_t TTrustAnchors::Count() const {
  return FImpl->Certificates.size();
}

namespace {

void CheckChain(X509* signer, STACK_OF(X509) * untrusted, const TTrustAnchors& anchors,
                TCmsSignatureCheck& check) {
  // Starts as untrusted, so each early return leaves that status.
  check.Chain = TChainStatus::Untrusted;
  if (signer == nullptr) {
    check.ChainError = "the signer's certificate is not in the signature";
    return;
  }
  TStore store(X509_STORE_new());
  TStoreContext context(X509_STORE_CTX_new());
  if (!store || !context)
    detail::ThrowCryptoError("cannot make a certificate store");
  // Only the anchors go in the store as trusted; the signature's and caller's certificates are
  // passed as untrusted intermediates.
  for (const detail::TX509& anchor : anchors.Impl().Certificates)
    if (X509_STORE_add_cert(store.get(), anchor.get()) != 1)
      detail::ThrowCryptoError("cannot add a trust anchor");
  if (X509_STORE_CTX_init(context.get(), store.get(), signer, untrusted) != 1)
    detail::ThrowCryptoError("cannot start a chain check");
  if (X509_verify_cert(context.get()) == 1) {
    check.Chain = TChainStatus::Trusted;
  } else {
    // The context's error code gives the reason text kept for the caller.
    check.ChainError = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
  }
  // Clears what verification queued so it cannot show up in later OpenSSL errors on this thread.
  ERR_clear_error();
}

} // namespace

TCmsSignatureCheck CheckDetachedCms(std::string_view der, std::span<const std::string_view> content,
                                    std::span<const std::string> extraCertificates,
                                    const TTrustAnchors* anchors) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  detail::TCms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  // Anything but SignedData is an error, not a failed check.
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
    detail::ThrowCryptoError("the signature is not a CMS SignedData");
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) < 1)
    detail::ThrowCryptoError("the signature has no signer");
  // Only the first signer is inspected.
  CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(signers, 0);

  TCmsSignatureCheck check;
  // Every certificate the CMS and the caller hold, the CMS's first: the signer is one of them,
  // the others may complete its chain.
  TCertStack certificates(CMS_get1_certs(cms.get()));
  // A CMS without certificates gives null here; an empty stack still lets the caller's
  // certificates be added.
  if (!certificates)
    certificates.reset(sk_X509_new_null());
  // Certificates that do not parse are skipped; parsed ones are released into the stack, which
  // then owns them.
  for (const std::string& extra : extraCertificates)
    if (detail::TX509 certificate = ReadDerCertificate(extra))
      sk_X509_push(certificates.get(), certificate.release());
  // Drops the errors queued by certificates that failed to parse.
  ERR_clear_error();
  X509* signer = nullptr;
  // The signer is the first certificate matching the SignerInfo's identifier, so embedded
  // certificates win over the caller's.
  for (int i = 0; i < sk_X509_num(certificates.get()); ++i)
    if (CMS_SignerInfo_cert_cmp(signerInfo, sk_X509_value(certificates.get(), i)) == 0) {
      signer = sk_X509_value(certificates.get(), i);
      break;
    }
  if (signer != nullptr) {
    check.SignerSubject = NameText(X509_get_subject_name(signer));
    check.SignerSerial = SerialText(X509_get0_serialNumber(signer));
    // Attaching the certificate gives CMS_SignerInfo_verify the public key to check with.
    CMS_SignerInfo_set1_signer_cert(signerInfo, signer);
  } else {
    ASN1_INTEGER* serial = nullptr;
    // Without the certificate, the serial is still reported when the identifier is in
    // issuer-and-serial form; a key-identifier form leaves it empty.
    if (CMS_SignerInfo_get0_signer_id(signerInfo, nullptr, nullptr, &serial) == 1 && serial)
      check.SignerSerial = SerialText(serial);
  }

  X509_ALGOR* digestAlgorithm = nullptr;
  CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, &digestAlgorithm, nullptr);
  const ASN1_OBJECT* digestObject = nullptr;
  X509_ALGOR_get0(&digestObject, nullptr, nullptr, digestAlgorithm);
  // OpenSSL's short name for the digest, such as "SHA256".
  if (const char* name = OBJ_nid2sn(OBJ_obj2nid(digestObject)))
    check.DigestAlgorithm = name;

  // With signed attributes the content digest is compared with the messageDigest attribute and the
  // signature covers the attributes, so the two findings are separate.
  if (CMS_signed_get_attr_count(signerInfo) > 0) {
    const auto* messageDigest = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        signerInfo, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    check.DigestMatches = Equals(messageDigest, Hash(digestAlgorithm, content));
    // Without the signer's certificate there is no key, so the signature counts as not valid.
    check.SignatureValid = signer != nullptr && CMS_SignerInfo_verify(signerInfo) == 1;
  } else {
    // Without signed attributes the signature is over the content itself: one check says both.
    const std::string all = Concatenate(content);
    detail::TBio data = detail::MemoryBio(all.data(), all.size());
    // NO_SIGNER_CERT_VERIFY leaves the chain to CheckChain; BINARY keeps the content bytes exactly
    // as given.
    const bool valid = CMS_verify(cms.get(), certificates.get(), nullptr, data.get(), nullptr,
                                  CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    check.DigestMatches = valid;
    check.SignatureValid = valid;
  }
  // A failed verification leaves errors queued; they are cleared since the result already says so.
  ERR_clear_error();

  if (const int index = CMS_signed_get_attr_by_NID(signerInfo, NID_pkcs9_signingTime, -1);
      index >= 0) {
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signerInfo, index), 0);
    // Both time forms are read through the same ASN1_TIME conversion.
    if (value && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME))
      check.SigningTime = TimeText(value->value.utctime);
  }

  // The last argument 1 makes OpenSSL read the text only as a dotted number, never as a name.
  const TAsn1Object archival(OBJ_txt2obj(RevocationInfoArchivalOid, 1));
  check.HasRevocationArchival =
      archival && CMS_signed_get_attr_by_OBJ(signerInfo, archival.get(), -1) >= 0;

  // The token's imprint covers the bytes of this SignerInfo's signature value, which are therefore
  // the one content part checked.
  if (const int index =
          CMS_unsigned_get_attr_by_NID(signerInfo, NID_id_smime_aa_timeStampToken, -1);
      index >= 0) {
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signerInfo, index), 0);
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(signerInfo);
    if (value && value->type == V_ASN1_SEQUENCE && signature) {
      const std::string_view token(
          reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.sequence)),
          static_cast<std::size_t>(ASN1_STRING_length(value->value.sequence)));
      const std::string_view stamped(
          reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)),
          static_cast<std::size_t>(ASN1_STRING_length(signature)));
      try {
        // A token that does not parse throws, caught just below.
        check.Timestamp = CheckTimestampToken(token, std::span(&stamped, 1));
      } catch (const ECryptoError&) {
        check.Timestamp = TTimestampCheck{}; // there, but unreadable: neither time nor match
      }
    }
  }

  // Without anchors no chain check runs, and Chain and ChainError keep the values of a fresh
  // TCmsSignatureCheck.
  if (anchors)
    CheckChain(signer, certificates.get(), *anchors, check);
  return check;
}

TTimestampCheck CheckTimestampToken(std::string_view token,
                                    std::span<const std::string_view> content) {
  const auto* p = reinterpret_cast<const unsigned char*>(token.data());
  // The token is parsed twice: as PKCS7 for its TSTInfo and signer, and below as CMS for the
  // signature check.
  TPkcs7 pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
  if (!pkcs7)
    detail::ThrowCryptoError("the time-stamp token is not a CMS SignedData");
  TTstInfo info(PKCS7_to_TS_TST_INFO(pkcs7.get()));
  if (!info)
    detail::ThrowCryptoError("the time-stamp token holds no TSTInfo");

  TTimestampCheck check;
  check.Time = TimeText(TS_TST_INFO_get_time(info.get()));
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  check.ImprintMatches =
      Equals(TS_MSG_IMPRINT_get_msg(imprint), Hash(TS_MSG_IMPRINT_get_algo(imprint), content));
  // The first signer certificate found among the token's own certificates names the time-stamping
  // authority.
  if (TCertView tsa(PKCS7_get0_signers(pkcs7.get(), nullptr, 0)); tsa && sk_X509_num(tsa.get()) > 0)
    check.TsaSubject = NameText(X509_get_subject_name(sk_X509_value(tsa.get(), 0)));

  // Reset because d2i_PKCS7 advanced p past the token.
  p = reinterpret_cast<const unsigned char*>(token.data());
  detail::TCms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size())));
  // Verified without a chain check, as in CheckDetachedCms; the signed TSTInfo is inside the
  // token, so no data is passed.
  check.SignatureValid = cms && CMS_verify(cms.get(), nullptr, nullptr, nullptr, nullptr,
                                           CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
  ERR_clear_error();
  return check;
}

} // namespace scrivana::crypto
