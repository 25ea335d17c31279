/*
 * Builds RFC 3161 time-stamp requests and checks the replies, and reads two things out of DER CMS
 * SignedData. ForDigest fills a TS_REQ with the SHA-256 imprint, an optional policy, a fresh nonce
 * and certReq. It keeps the imprint and nonce next to the DER so that TimestampTokenFromReply can
 * compare the token against them later. A reply must parse completely, be granted, hold a token
 * and match both imprint and nonce; only then is the token re-encoded. CmsSignatureValue and
 * CmsCertificates both use ReadCms, which refuses any ContentInfo that is not SignedData.
 */
#include "platform/crypto/timestamp.h"

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/detail/openssl_error.h"
#include "platform/crypto/detail/openssl_handles.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/random_bytes.h"

#include <memory>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/ts.h>

namespace scrivana::crypto {
namespace {

using TTsReq = std::unique_ptr<TS_REQ, detail::TFreeWith<TS_REQ_free>>;
using TTsResp = std::unique_ptr<TS_RESP, detail::TFreeWith<TS_RESP_free>>;
using TTstInfo = std::unique_ptr<TS_TST_INFO, detail::TFreeWith<TS_TST_INFO_free>>;
using TMsgImprint = std::unique_ptr<TS_MSG_IMPRINT, detail::TFreeWith<TS_MSG_IMPRINT_free>>;
using TAlgorithm = std::unique_ptr<X509_ALGOR, detail::TFreeWith<X509_ALGOR_free>>;
using TInteger = std::unique_ptr<ASN1_INTEGER, detail::TFreeWith<ASN1_INTEGER_free>>;
using TObject = std::unique_ptr<ASN1_OBJECT, detail::TFreeWith<ASN1_OBJECT_free>>;
using TBignum = std::unique_ptr<BIGNUM, detail::TFreeWith<BN_free>>;

// Views the text's bytes as the unsigned bytes OpenSSL takes, without copying them.
const unsigned char* Bytes(std::string_view data) {
  return reinterpret_cast<const unsigned char*>(data.data());
}

// Copies by length, so zero bytes inside the value survive.
std::string AsString(const ASN1_STRING* value) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
}

// Calls an i2d function with a null output pointer so OpenSSL allocates the buffer; what names the
// object in the error message.
template <class T, class Encode>
std::string Encoded(T* value, Encode encode, std::string_view what) {
  unsigned char* der = nullptr;
  const int size = encode(value, &der);
  if (size <= 0)
    detail::ThrowCryptoError("cannot encode " + std::string(what));
  std::string result(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return result;
}

detail::TCms ReadCms(std::string_view der, std::string_view what) {
  const unsigned char* in = Bytes(der);
  // d2i advances in past the ContentInfo; bytes after it are not examined here.
  detail::TCms cms(d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(der.size())));
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
    detail::ThrowCryptoError(std::string(what) + " is not a CMS SignedData");
  return cms;
}

// Only index 0 is read; any further signers are ignored.
CMS_SignerInfo* FirstSigner(CMS_ContentInfo* cms, std::string_view what) {
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) < 1)
    detail::ThrowCryptoError(std::string(what) + " has no signer");
  return sk_CMS_SignerInfo_value(signers, 0);
}

// Turns a PKIStatus into words for error messages; a value other than the six listed prints as its
// number.
std::string StatusText(long status) {
  switch (status) {
  case TS_STATUS_GRANTED:
    return "granted";
  case TS_STATUS_GRANTED_WITH_MODS:
    return "granted with modifications";
  case TS_STATUS_REJECTION:
    return "rejection";
  case TS_STATUS_WAITING:
    return "waiting";
  case TS_STATUS_REVOCATION_WARNING:
    return "revocation warning";
  case TS_STATUS_REVOCATION_NOTIFICATION:
    return "revocation notification";
  default:
    return "status " + std::to_string(status);
  }
}

} // namespace

TTimestampRequest TTimestampRequest::For(std::string_view data, std::string_view policyOid) {
  return ForDigest(Sha256(data), policyOid);
}

TTimestampRequest TTimestampRequest::ForDigest(std::string sha256, std::string_view policyOid) {
  // Checked before any OpenSSL object is made, so a wrong length fails early.
  if (sha256.size() != 32)
    throw ECryptoError("a SHA-256 digest is 32 bytes");
  TTimestampRequest request;
  request.Imprint = std::move(sha256);
  TTsReq tsReq(TS_REQ_new());
  TMsgImprint imprint(TS_MSG_IMPRINT_new());
  TAlgorithm algorithm(X509_ALGOR_new());
  // The imprint's algorithm is SHA-256 with NULL parameters, and the request is version 1.
  if (!tsReq || !imprint || !algorithm || TS_REQ_set_version(tsReq.get(), 1) != 1 ||
      X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
      TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(Bytes(request.Imprint)),
                             static_cast<int>(request.Imprint.size())) != 1 ||
      TS_REQ_set_msg_imprint(tsReq.get(), imprint.get()) != 1)
    detail::ThrowCryptoError("cannot make a time-stamp request");
  if (!policyOid.empty()) {
    // The 1 accepts only the numeric dotted form, not short or long names.
    TObject policy(OBJ_txt2obj(std::string(policyOid).c_str(), 1));
    if (!policy)
      detail::ThrowCryptoError("the time-stamp policy \"" + std::string(policyOid) +
                               "\" is not an object identifier");
    if (TS_REQ_set_policy_id(tsReq.get(), policy.get()) != 1)
      detail::ThrowCryptoError("cannot set the time-stamp policy");
  }
  // 64 bits, the top one clear so the INTEGER needs no sign byte.
  request.Nonce = RandomBytes(8);
  // A first byte of 0xC3, for example, becomes 0x43. Leading zero bytes can still occur, which is
  // harmless because the reply is compared by value.
  request.Nonce[0] = static_cast<char>(request.Nonce[0] & 0x7f);
  TBignum number(BN_bin2bn(Bytes(request.Nonce), static_cast<int>(request.Nonce.size()), nullptr));
  // BN_to_ASN1_INTEGER is skipped when BN_bin2bn failed, so both failures end in the single throw.
  TInteger nonce(number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
  // certReq true asks the server to put its certificate into the token.
  if (!nonce || TS_REQ_set_nonce(tsReq.get(), nonce.get()) != 1 ||
      TS_REQ_set_cert_req(tsReq.get(), 1) != 1)
    detail::ThrowCryptoError("cannot make a time-stamp request");
  // Der is what gets sent; Imprint and Nonce stay in the request for checking the reply.
  request.Der = Encoded(tsReq.get(), i2d_TS_REQ, "the time-stamp request");
  return request;
}

std::string TimestampTokenFromReply(std::string_view reply, const TTimestampRequest& request) {
  const unsigned char* in = Bytes(reply);
  TTsResp response(d2i_TS_RESP(nullptr, &in, static_cast<long>(reply.size())));
  // The parse must end exactly at the reply's end: trailing bytes count as a malformed answer.
  if (!response || in != Bytes(reply) + reply.size()) {
    detail::TakeOpenSslReason();
    throw ECryptoError("the answer is not a time-stamp response");
  }
  const long status =
      ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get())));
  // Every other status, waiting included, is refused with its name.
  if (status != TS_STATUS_GRANTED && status != TS_STATUS_GRANTED_WITH_MODS)
    throw ECryptoError("the time-stamp server answered " + StatusText(status));
  PKCS7* token = TS_RESP_get_token(response.get());
  TS_TST_INFO* info = TS_RESP_get_tst_info(response.get());
  if (token == nullptr || info == nullptr)
    throw ECryptoError("the time-stamp response holds no token");
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
  // Both the hash algorithm and the 32 imprint bytes must equal what was sent.
  if (OBJ_obj2nid(TS_MSG_IMPRINT_get_algo(imprint)->algorithm) != NID_sha256 ||
      AsString(TS_MSG_IMPRINT_get_msg(imprint)) != request.Imprint)
    throw ECryptoError("the time-stamp token's imprint is not the one sent");
  const ASN1_INTEGER* nonce = TS_TST_INFO_get_nonce(info);
  TBignum expected(
      BN_bin2bn(Bytes(request.Nonce), static_cast<int>(request.Nonce.size()), nullptr));
  // A token without a nonce leaves got empty and is refused by the check below.
  TBignum got(nonce ? ASN1_INTEGER_to_BN(nonce, nullptr) : nullptr);
  if (!expected || !got || BN_cmp(expected.get(), got.get()) != 0)
    throw ECryptoError("the time-stamp token's nonce is not the one sent");
  // Re-encodes the token from its parsed form.
  return Encoded(token, i2d_PKCS7, "the time-stamp token");
}

std::string CmsSignatureValue(std::string_view cms) {
  detail::TCms parsed = ReadCms(cms, "the signature");
  return AsString(CMS_SignerInfo_get0_signature(FirstSigner(parsed.get(), "the signature")));
}

std::vector<std::string> CmsCertificates(std::string_view cms) {
  detail::TCms parsed = ReadCms(cms, "the signature");
  // CMS_get1_certs returns a new stack holding its own references, released once copied. A
  // SignedData without certificates gives an empty vector.
  STACK_OF(X509)* certificates = CMS_get1_certs(parsed.get());
  std::vector<std::string> result;
  for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i)
    result.push_back(Encoded(sk_X509_value(certificates, i), i2d_X509, "a certificate"));
  sk_X509_pop_free(certificates, X509_free);
  return result;
}

} // namespace scrivana::crypto
