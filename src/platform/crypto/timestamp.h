#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scrivana::crypto {

// An RFC 3161 time-stamp request for some data: SHA-256 imprint, a random 64-bit nonce,
// certReq true, and the policy when one is asked for.
struct TTimestampRequest {
  std::string Der;     // TimeStampReq, for the body of application/timestamp-query
  std::string Imprint; // SHA-256 of the data, 32 raw bytes
  std::string Nonce;   // the nonce's big-endian bytes
  // Throws ECryptoError for a policy that is not a dotted object identifier.
  static TTimestampRequest For(std::string_view data, std::string_view policyOid = {});
  // The same for data whose SHA-256 digest (32 raw bytes) is sha256.
  static TTimestampRequest ForDigest(std::string sha256, std::string_view policyOid = {});
};

// The time-stamp token (a DER ContentInfo holding SignedData) of a TimeStampResp that answers
// request. Throws ECryptoError saying why when reply is not a TimeStampResp, its status is not
// granted, it holds no token, or the token's imprint, hash algorithm or nonce are not those of
// the request. The token's signature is not checked here: verification is the reader's job.
std::string TimestampTokenFromReply(std::string_view reply, const TTimestampRequest& request);

// The signature value of the first SignerInfo of a DER CMS SignedData: what a signature
// time-stamp is taken over. Throws ECryptoError for bytes that are not one.
std::string CmsSignatureValue(std::string_view cms);

// The DER of each certificate a CMS SignedData carries (a signature or a time-stamp token), in
// their order. Throws ECryptoError for bytes that are not one.
std::vector<std::string> CmsCertificates(std::string_view cms);

} // namespace scrivana::crypto
