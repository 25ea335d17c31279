/*
 * Checks each signature of a PDF against the bytes it signs and against the revisions written
 * after it. VerifyPdfSignatures reads the file's structure once through
 * detail::ReadSignatureStructure, then fills one TPdfSignatureCheck per signature entry.
 * CheckCryptography hands the byte ranges and /Contents to the crypto layer: a token check for a
 * document timestamp, a detached CMS check otherwise. /M is the fallback signing time, the SHA-1
 * of /Contents looks up a /VRI entry, and the revision list gives the revision the signature ends
 * in and the most that later revisions changed. Holds and AllHold reduce those fields to one
 * answer.
 */
#include "platform/pdf/pdf_verification.h"

#include "platform/crypto/cms_verification.h"
#include "platform/crypto/crypto_error.h"
#include "platform/pdf/detail/signature_structure.h"
#include "platform/pdf/pdf_error.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <openssl/sha.h>

namespace scrivana::pdf {

namespace {

// The two values of ClaimedSigningTimeSource: the CMS signed attribute, or the signature
// dictionary's /M key.
constexpr char SigningTimeSource[] = "signingTime";
constexpr char DictionaryTimeSource[] = "M";

// True for empty input too, so a file of nothing but whitespace or NUL bytes is reported as Empty
// before any parsing.
bool IsBlankText(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
  });
}

// Reads count decimal digits at at. Text too short for them gives fallback, so a date may stop
// after any part; a non-digit gives -1, which the range checks reject.
int Digits(std::string_view text, std::size_t at, std::size_t count, int fallback) {
  if (at + count > text.size())
    return fallback;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A PDF date ("D:YYYYMMDDHHmmSSOHH'mm'", every part after the year optional) in UTC as
// "YYYY-MM-DDTHH:MM:SSZ"; the text as written when it is not one.
std::string PdfDateText(const std::string& text) {
  std::string_view date = text;
  if (date.starts_with("D:"))
    date.remove_prefix(2);
  // The year's fallback is -1, so fewer than four characters leave the text as written. Missing
  // later parts default to month 1, day 1 and midnight.
  const int year = Digits(date, 0, 4, -1);
  const int month = Digits(date, 4, 2, 1);
  const int day = Digits(date, 6, 2, 1);
  const int hour = Digits(date, 8, 2, 0);
  const int minute = Digits(date, 10, 2, 0);
  const int second = Digits(date, 12, 2, 0);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60)
    return text;
  int offsetMinutes = 0;
  // Only + or - at position 14 starts an offset; Z or nothing means UTC. With +05'30', hours are
  // read at 15, the quote at 17 is skipped unchecked and minutes are read at 18, giving 330
  // minutes, which are subtracted below to reach UTC.
  if (date.size() > 14 && (date[14] == '+' || date[14] == '-')) {
    const int offsetHours = Digits(date, 15, 2, 0);
    const int offsetRest = date.size() > 18 ? Digits(date, 18, 2, 0) : 0;
    if (offsetHours < 0 || offsetRest < 0)
      return text;
    offsetMinutes = (offsetHours * 60 + offsetRest) * (date[14] == '-' ? -1 : 1);
  }
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                           std::chrono::day(unsigned(day))};
  // Catches a day past the month's end, such as day 31 in a 30-day month, which the range check
  // above lets through.
  if (!ymd.ok())
    return text;
  const sys_seconds local =
      sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - minutes(offsetMinutes);
  // floor, not truncation, so an offset that pushes the time before midnight lands on the previous
  // UTC day; a second of 60 is carried into the next minute by the same arithmetic.
  const sys_days utcDay = floor<days>(local);
  const year_month_day utc{utcDay};
  const hh_mm_ss<seconds> time{local - utcDay};
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(utc.year()),
                unsigned(utc.month()), unsigned(utc.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  return out;
}

// Upper-case hex, 40 characters; VriKeys are compared with it by exact string equality.
std::string Sha1Hex(std::string_view bytes) {
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  static constexpr char HexDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : digest) {
    hex += HexDigits[c >> 4];
    hex += HexDigits[c & 15];
  }
  return hex;
}

TPdfTimestamp FromCheck(const crypto::TTimestampCheck& check) {
  return {check.Time, check.TsaSubject, check.ImprintMatches, check.SignatureValid};
}

void CheckCryptography(const detail::TSignatureEntry& entry, std::string_view bytes,
                       const detail::TSignatureStructure& structure,
                       const crypto::TTrustAnchors* anchors, TPdfSignatureCheck& check) {
  // The substr offsets below stay inside bytes only when ByteRangeValid holds, so an invalid range
  // ends the check here with a Problem, which also makes Holds false.
  if (!entry.ByteRangeValid) {
    check.Problem = "the byte ranges do not cover the file around the signature";
    return;
  }
  const std::array<std::string_view, 2> ranges{
      bytes.substr(static_cast<std::size_t>(entry.ByteRange[0]),
                   static_cast<std::size_t>(entry.ByteRange[1])),
      bytes.substr(static_cast<std::size_t>(entry.ByteRange[2]),
                   static_cast<std::size_t>(entry.ByteRange[3]))};
  try {
    // A document timestamp's only signer is the time-stamping authority, so its subject stands as
    // SignerSubject. Chain stays NoTrustAnchors, and the token supplies no claimed signing time.
    if (entry.IsDocumentTimestamp) {
      const crypto::TTimestampCheck stamp = crypto::CheckTimestampToken(entry.Contents, ranges);
      check.Timestamp = FromCheck(stamp);
      check.SignerSubject = stamp.TsaSubject;
      check.DigestMatches = stamp.ImprintMatches;
      check.SignatureValid = stamp.SignatureValid;
      return;
    }
    const crypto::TCmsSignatureCheck cms =
        crypto::CheckDetachedCms(entry.Contents, ranges, structure.StoreCertificates, anchors);
    check.SignerSubject = cms.SignerSubject;
    check.SignerSerial = cms.SignerSerial;
    check.DigestMatches = cms.DigestMatches;
    check.SignatureValid = cms.SignatureValid;
    check.RevocationInCms = cms.HasRevocationArchival;
    if (cms.SigningTime) {
      check.ClaimedSigningTime = *cms.SigningTime;
      check.ClaimedSigningTimeSource = std::string(SigningTimeSource);
    }
    if (cms.Timestamp)
      check.Timestamp = FromCheck(*cms.Timestamp);
    // Any chain status other than Trusted or Untrusted reads as NoTrustAnchors.
    check.Chain = cms.Chain == crypto::TChainStatus::Trusted     ? TPdfChainStatus::Trusted
                  : cms.Chain == crypto::TChainStatus::Untrusted ? TPdfChainStatus::Untrusted
                                                                 : TPdfChainStatus::NoTrustAnchors;
    check.ChainError = cms.ChainError;
  } catch (const crypto::ECryptoError& error) {
    check.Problem = error.what();
  }
}

} // namespace

// Chain status and revocation data play no part here. ChangesAfter relies on the enum order, so
// None and SignaturesOrValidationData pass; an absent timestamp counts as holding.
bool TPdfSignatureCheck::Holds() const {
  const bool timestampHolds =
      !Timestamp || (Timestamp->ImprintMatches && Timestamp->SignatureValid);
  return Problem.empty() && ByteRangeValid && DigestMatches && SignatureValid && timestampHolds &&
         ChangesAfter <= TPdfChange::SignaturesOrValidationData;
}

bool TPdfVerification::AllHold() const {
  return std::all_of(Signatures.begin(), Signatures.end(),
                     [](const TPdfSignatureCheck& check) { return check.Holds(); });
}

// Other, and any value outside the enumerators, falls through to "other".
const char* ChangeName(TPdfChange change) {
  switch (change) {
  case TPdfChange::None:
    return "none";
  case TPdfChange::SignaturesOrValidationData:
    return "signaturesOrValidationData";
  case TPdfChange::FormFieldsOrAnnotations:
    return "formFieldsOrAnnotations";
  case TPdfChange::Other:
    break;
  }
  return "other";
}

TPdfVerification VerifyPdfSignatures(std::string_view bytes, const crypto::TTrustAnchors* anchors,
                                     const TPdfLimits& limits) {
  if (IsBlankText(bytes))
    throw EPdfError(TPdfErrorKind::Empty, "the document is empty");
  const detail::TSignatureStructure structure = detail::ReadSignatureStructure(bytes, limits);
  TPdfVerification result;
  result.Length = bytes.size();
  result.Revisions = structure.Revisions;
  result.SecurityStore = structure.SecurityStore;
  result.TrustAnchorsConfigured = anchors != nullptr;
  for (const detail::TSignatureEntry& entry : structure.Signatures) {
    TPdfSignatureCheck check;
    check.FieldName = entry.FieldName;
    check.IsDocumentTimestamp = entry.IsDocumentTimestamp;
    check.SubFilter = entry.SubFilter;
    check.ByteRangeValid = entry.ByteRangeValid;
    CheckCryptography(entry, bytes, structure, anchors, check);
    // The CMS signingTime set by CheckCryptography comes first; /M is used only when that left the
    // field empty.
    if (check.ClaimedSigningTime.empty() && !entry.M.empty()) {
      check.ClaimedSigningTime = PdfDateText(entry.M);
      check.ClaimedSigningTimeSource = std::string(DictionaryTimeSource);
    }
    const std::string vriKey = Sha1Hex(entry.Contents);
    check.RevocationInVri = std::find(structure.VriKeys.begin(), structure.VriKeys.end(), vriKey) !=
                            structure.VriKeys.end();
    // Without four numbers no revision is found, and the check below marks ChangesAfter as Other.
    if (entry.ByteRange.size() == 4) {
      const auto end = static_cast<std::uint64_t>(entry.ByteRange[2] + entry.ByteRange[3]);
      check.CoversWholeDocument = entry.ByteRangeValid && end == bytes.size();
      // The first listed revision whose length reaches the end of the byte ranges is the
      // signature's own; every revision listed after it raises ChangesAfter. Ranges ending at
      // 9500, with revisions of 9500 and 12000 bytes, give the first revision's number, and the
      // second's Changes become ChangesAfter.
      for (const TPdfRevision& revision : result.Revisions) {
        if (check.Revision == 0 && revision.Length >= end) {
          check.Revision = revision.Number;
          check.RevisionLength = revision.Length;
        } else if (check.Revision != 0) {
          check.ChangesAfter = std::max(check.ChangesAfter, revision.Changes);
        }
      }
    }
    // A signature that ends inside no revision cannot be tied to what followed it, so it counts as
    // followed by any change.
    if (check.Revision == 0)
      check.ChangesAfter = TPdfChange::Other;
    result.Signatures.push_back(std::move(check));
  }
  return result;
}

} // namespace scrivana::pdf
