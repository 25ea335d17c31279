#pragma once

#include "platform/http/http_client.h"

#include <cstddef>
#include <string>
#include <vector>

namespace scrivana {

namespace crypto {
class TSigningIdentity;
}
namespace pdf {
class TPdfDocument;
struct TPdfSignatureOptions;
} // namespace pdf

// How far beyond PAdES B-B the signer goes. The defaults go nowhere: no outgoing request is made.
struct TLongTermSettings {
  // The RFC 3161 time-stamp server (http or https) asked for a signature time-stamp: B-T.
  std::string TimestampURL;
  // The policy object identifier asked of it; none when empty.
  std::string TimestampPolicy;
  // A document security store with the certificates and their OCSP responses or CRLs: B-LT.
  bool EmbedValidationData = false;
  // A document time-stamp after the security store: B-LTA.
  bool ArchiveTimestamp = false;
  // Time limit and CA certificates of every request (time-stamp, OCSP, CRL).
  http::THttpClientSettings Http;
};

// What signing made. Level is the PAdES baseline level the document reached ("B-B", "B-T",
// "B-LT", "B-LTA"); Warnings say why a level that was asked for was not reached, or what
// validation data is missing, one sentence each.
struct TSigningResult {
  std::string Pdf;
  std::string Level = "B-B";
  std::vector<std::string> Warnings;

  TSigningResult() = default;
  // A document signed at B-B with nothing to say (signing functions that know of no levels).
  TSigningResult(std::string pdf) : Pdf(std::move(pdf)) {}
};

// Signs a document and takes it up the levels the settings ask for. A server that does not answer
// or answers badly never fails the signing: the document keeps the level reached so far, the
// reason goes to the result's warnings and one line to stderr. One request per item, never
// retried.
class TLevelSigner {
public:
  // Room in /Contents for the signature time-stamp token; a larger token is refused (the
  // signature stays B-B). The tokens of public servers, their certificates included, take 2 to
  // 7 KiB.
  static constexpr std::size_t TimestampTokenRoom = 12 * 1024;
  // Largest OCSP response or CRL taken into the security store.
  static constexpr std::size_t MaxRevocationBytes = 4 << 20;
  static constexpr std::string_view ArchiveTimestampFieldName = "Scrivana Document Timestamp";

  explicit TLevelSigner(const TLongTermSettings& settings);

  // pdf signed with identity and options (pdf is spent afterwards), then the further levels.
  // Throws what TPdfDocument::SaveSigned throws; nothing for a server's failure.
  TSigningResult Sign(pdf::TPdfDocument& pdf, pdf::TPdfSignatureOptions options,
                      const crypto::TSigningIdentity& identity);

private:
  // A time-stamp token over data with that digest; throws saying why there is none.
  std::string Timestamp(const std::string& sha256) const;
  // signedPdf with its security store; complete is false when revocation data is missing.
  std::string AddValidationData(std::string signedPdf, const std::string& signature,
                                const std::string& token, TSigningResult& result,
                                bool& complete) const;
  void Warn(TSigningResult& result, std::string why) const;

  const TLongTermSettings& FSettings;
};

} // namespace scrivana
