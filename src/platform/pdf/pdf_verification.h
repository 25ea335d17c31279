#pragma once

#include "platform/pdf/pdf_limits.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::crypto {
class TTrustAnchors;
}

namespace scrivana::pdf {

// What a revision (an incremental update) changed against the revision before it, from the
// least to the most: each later kind includes what the earlier ones allow.
enum class TPdfChange {
  None,
  // Only further signatures, document timestamps and validation data (/DSS): what a signed
  // document may take without breaking its signatures.
  SignaturesOrValidationData,
  // Form fields or annotations added, filled or changed.
  FormFieldsOrAnnotations,
  // Anything else: pages, content, resources, metadata, removed objects, or a revision that
  // cannot be read to compare.
  Other,
};

// One revision of the file: the original document is revision 1, each incremental update adds
// one. Length counts the bytes from the start of the file to the end of the revision's %%EOF line.
struct TPdfRevision {
  int Number = 0;
  std::uint64_t Length = 0;
  TPdfChange Changes = TPdfChange::None; // against the revision before; None for revision 1
  std::size_t ObjectsAdded = 0;
  std::size_t ObjectsChanged = 0;
  std::size_t ObjectsRemoved = 0;
};

// The document security store (/DSS) of the last revision: validation data for the signatures.
struct TPdfSecurityStore {
  bool Present = false;
  std::size_t Certificates = 0;
  std::size_t Ocsps = 0;
  std::size_t Crls = 0;
  std::size_t VriEntries = 0;
};

struct TPdfTimestamp {
  std::string Time;       // "YYYY-MM-DDTHH:MM:SSZ"
  std::string TsaSubject; // RFC 2253
  bool ImprintMatches = false;
  bool SignatureValid = false;
};

enum class TPdfChainStatus { NoTrustAnchors, Trusted, Untrusted };

// One signature field's signature (/Type /Sig) or document timestamp (/Type /DocTimeStamp).
struct TPdfSignatureCheck {
  std::string FieldName; // the field's full name, parents' names joined with "."
  bool IsDocumentTimestamp = false;
  std::string SubFilter; // without the leading "/"
  std::string SignerSubject;
  std::string SignerSerial;
  // The signingTime signed attribute, else the dictionary's /M, as "YYYY-MM-DDTHH:MM:SSZ" (/M
  // as written when it is not a PDF date); ClaimedSigningTimeSource says which ("signingTime",
  // "M"), both empty when neither is there.
  std::string ClaimedSigningTime;
  std::string ClaimedSigningTimeSource;
  // The signature-time-stamp token, or a document timestamp's own token.
  std::optional<TPdfTimestamp> Timestamp;
  // /ByteRange is four numbers from the start of the file, in order, inside it, leaving out
  // exactly the /Contents string.
  bool ByteRangeValid = false;
  // The signed hash equals the hash of the byte ranges (for a document timestamp: the token's
  // message imprint does).
  bool DigestMatches = false;
  // The CMS signature over the signed attributes checks out against the signer's certificate.
  bool SignatureValid = false;
  // Why the signature could not be checked at all ("" when it could).
  std::string Problem;
  bool CoversWholeDocument = false;
  int Revision = 0; // the revision the byte ranges end with; 0 when they end inside none
  std::uint64_t RevisionLength = 0;
  TPdfChainStatus Chain = TPdfChainStatus::NoTrustAnchors;
  std::string ChainError;
  // Revocation data found for it: the CMS's adbe-revocationInfoArchival attribute, and a /VRI
  // entry of the /DSS keyed by the SHA-1 of its /Contents.
  bool RevocationInCms = false;
  bool RevocationInVri = false;
  // The most the revisions after its own changed.
  TPdfChange ChangesAfter = TPdfChange::None;

  // Its digest and signature check out and nothing but signatures and validation data changed
  // after it.
  bool Holds() const;
};

struct TPdfVerification {
  std::uint64_t Length = 0;
  std::vector<TPdfRevision> Revisions;
  TPdfSecurityStore SecurityStore;
  std::vector<TPdfSignatureCheck> Signatures; // in the order of the form's fields
  bool TrustAnchorsConfigured = false;

  // Every signature holds; true for a document without signatures.
  bool AllHold() const;
};

// Reads the signatures of a PDF and checks each against the bytes it signs, the trust anchors
// (none: every chain is NoTrustAnchors) and the revisions written after it. A signature that does
// not check out is what the result says, not an error. Throws EPdfError for bytes that are not a
// PDF (Empty, Damaged), an encrypted one (Protected) or one past limits (LimitExceeded).
TPdfVerification VerifyPdfSignatures(std::string_view bytes, const crypto::TTrustAnchors* anchors,
                                     const TPdfLimits& limits = {});

// The wire word of a change kind: "none", "signaturesOrValidationData",
// "formFieldsOrAnnotations", "other".
const char* ChangeName(TPdfChange change);

} // namespace scrivana::pdf
