/*
 * Answers a VerifyPDF request with a JSON signature report. The registered handler takes the PDF
 * from one of two places. For a multipart body it reads the part "file". For a JSON array body it
 * asks its own document manager's PDFToVerify for the session's copy. It then runs
 * pdf::VerifyPdfSignatures with the configured anchors and limits, and VerificationReport and
 * SignatureReport turn the result into JSON. A body that cannot be read answers 400 before any
 * verification runs; a PDF error answers 413 for an exceeded limit and 400 otherwise.
 * LoadTrustAnchors separately turns a PEM file into the anchors that the settings carry.
 */
#include "services/pdf_verification_endpoint.h"

#include "platform/crypto/cms_verification.h"
#include "platform/fs/read_file.h"
#include "platform/multipart/line_reader.h"
#include "platform/multipart/multi_part_form_helper.h"
#include "platform/pdf/pdf_error.h"
#include "platform/text/ascii_text.h"
#include "services/cl_document_manager_service.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace scrivana {

namespace {

// The name the multipart part is looked up by; any other part in the body is ignored.
constexpr std::string_view FilePart = "file";
// The session form's arguments are three short values; anything longer is not one.
constexpr std::size_t MaxArgumentsBytes = 4096;

// Sent when the multipart body reads but has no part with this name.
constexpr std::string_view NoFileText = "The multipart body holds no part \"file\" with a PDF";
constexpr std::string_view BadArgumentsText =
    "VerifyPDF takes a multipart body whose part \"file\" is the PDF, or the JSON array "
    "[SID, patient index, content id]";
// Used as a prefix: the multipart parser's own message is appended after it.
constexpr std::string_view BadMultipartText = "The multipart body does not read: ";
// Used as a prefix: the EPdfError message is appended, for both the 400 and the 413 answer.
constexpr std::string_view NotAPdfText = "The file is not a PDF that can be read: ";

// An empty text becomes JSON null, so a missing subject, serial, time or problem shows as null in
// the report, not as "".
nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

// NoTrustAnchors breaks out of the switch to the final return, so that status and any value the
// switch does not name both report "noTrustAnchorsConfigured".
const char* ChainName(pdf::TPdfChainStatus status) {
  switch (status) {
  case pdf::TPdfChainStatus::Trusted:
    return "trusted";
  case pdf::TPdfChainStatus::Untrusted:
    return "untrusted";
  case pdf::TPdfChainStatus::NoTrustAnchors:
    break;
  }
  return "noTrustAnchorsConfigured";
}

nlohmann::ordered_json SignatureReport(const pdf::TPdfSignatureCheck& check) {
  // Stays a JSON null when the signature carries no timestamp, so "timestamp" is null rather than
  // an object of empty fields.
  nlohmann::ordered_json timestamp;
  if (check.Timestamp)
    timestamp = {{"time", check.Timestamp->Time},
                 {"tsaSubject", check.Timestamp->TsaSubject},
                 {"imprintMatches", check.Timestamp->ImprintMatches},
                 {"signatureValid", check.Timestamp->SignatureValid}};
  // Each check is reported as its own flag so a client can see which one failed; "intact" is the
  // combined verdict of check.Holds().
  return {{"fieldName", check.FieldName},
          {"kind", check.IsDocumentTimestamp ? "documentTimestamp" : "signature"},
          {"subFilter", check.SubFilter},
          {"signer",
           {{"subject", TextOrNull(check.SignerSubject)},
            {"serialNumber", TextOrNull(check.SignerSerial)}}},
          {"claimedSigningTime", TextOrNull(check.ClaimedSigningTime)},
          {"claimedSigningTimeSource", TextOrNull(check.ClaimedSigningTimeSource)},
          {"timestamp", timestamp},
          {"byteRangeValid", check.ByteRangeValid},
          {"digestMatches", check.DigestMatches},
          {"signatureValid", check.SignatureValid},
          {"problem", TextOrNull(check.Problem)},
          {"coversWholeDocument", check.CoversWholeDocument},
          {"revision", check.Revision},
          {"revisionLength", check.RevisionLength},
          {"chain", {{"status", ChainName(check.Chain)}, {"error", TextOrNull(check.ChainError)}}},
          {"revocationData",
           {{"inSignature", check.RevocationInCms},
            {"inDocumentSecurityStore", check.RevocationInVri}}},
          {"changesAfter", pdf::ChangeName(check.ChangesAfter)},
          {"intact", check.Holds()}};
}

// A case-insensitive prefix test, so "Multipart/Form-Data; boundary=..." matches; every other
// body, whatever its Content-Type, is read as the JSON array form.
bool IsMultipart(const http::THttpRequest& request) {
  return text::StartsWithIgnoreCase(request.Header("Content-Type"), "multipart/form-data");
}

struct TSessionArguments {
  std::uint32_t SID = 0;
  std::int32_t PatientIdx = 0;
  std::string ContentId;
};

// The size cap runs before parsing. Parsing with exceptions off yields a discarded value for text
// that is not JSON, and that value fails is_array. For example, [12, 0, "consent"] gives SID 12,
// PatientIdx 0 and ContentId "consent".
std::optional<TSessionArguments> ReadSessionArguments(std::string_view body) {
  if (body.size() > MaxArgumentsBytes)
    return std::nullopt;
  const nlohmann::json args = nlohmann::json::parse(body, nullptr, false);
  if (!args.is_array() || args.size() != 3 || !args[0].is_number_integer() ||
      !args[1].is_number_integer() || !args[2].is_string())
    return std::nullopt;
  const auto sid = args[0].get<std::int64_t>();
  const auto patient = args[1].get<std::int64_t>();
  // An unsigned JSON number is compared as uint64 because reading it as int64 could wrap. Any
  // other integer is refused when negative. The patient index only has to fit in int32, so -1
  // passes here.
  if ((args[0].is_number_unsigned() ? args[0].get<std::uint64_t>() > UINT32_MAX : sid < 0) ||
      patient < std::numeric_limits<std::int32_t>::min() ||
      patient > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return TSessionArguments{static_cast<std::uint32_t>(sid), static_cast<std::int32_t>(patient),
                           args[2].get<std::string>()};
}

} // namespace

// An empty path means no anchors: null is returned and no file is touched. A read failure, and any
// exception from FromPem, becomes a runtime_error that names the file.
std::shared_ptr<const crypto::TTrustAnchors> LoadTrustAnchors(const std::filesystem::path& file) {
  if (file.empty())
    return nullptr;
  const std::optional<std::string> pem = fs::TryReadFile(file);
  if (!pem)
    throw std::runtime_error("TrustedCertificatesFile " + file.string() + " cannot be read");
  try {
    return std::make_shared<const crypto::TTrustAnchors>(crypto::TTrustAnchors::FromPem(*pem));
  } catch (const std::exception& error) {
    throw std::runtime_error("TrustedCertificatesFile " + file.string() + ": " + error.what());
  }
}

// Revisions and signatures are reported in the order the verification lists them. "allIntact"
// comes from AllHold(), and "signatureCount" is the size of the signature list.
nlohmann::ordered_json VerificationReport(const pdf::TPdfVerification& verification) {
  nlohmann::ordered_json revisions = nlohmann::ordered_json::array();
  for (const pdf::TPdfRevision& revision : verification.Revisions)
    revisions.push_back({{"revision", revision.Number},
                         {"length", revision.Length},
                         {"changes", pdf::ChangeName(revision.Changes)},
                         {"objectsAdded", revision.ObjectsAdded},
                         {"objectsChanged", revision.ObjectsChanged},
                         {"objectsRemoved", revision.ObjectsRemoved}});
  nlohmann::ordered_json signatures = nlohmann::ordered_json::array();
  for (const pdf::TPdfSignatureCheck& check : verification.Signatures)
    signatures.push_back(SignatureReport(check));
  const pdf::TPdfSecurityStore& store = verification.SecurityStore;
  return {{"allIntact", verification.AllHold()},
          {"signatureCount", verification.Signatures.size()},
          {"trustAnchors", verification.TrustAnchorsConfigured ? "configured" : "noneConfigured"},
          {"fileLength", verification.Length},
          {"revisions", revisions},
          {"documentSecurityStore",
           {{"present", store.Present},
            {"certificates", store.Certificates},
            {"ocsps", store.Ocsps},
            {"crls", store.Crls},
            {"vriEntries", store.VriEntries}}},
          {"signatures", signatures}};
}

void RegisterPdfVerification(rest::TRestServer& rest, const TContentSessionSettings& settings,
                             std::shared_ptr<audit::TAuditTrail> audit,
                             TPdfVerificationSettings verification) {
  // This document manager belongs to this endpoint alone, over the same settings. It receives the
  // audit trail, so its session reads append events just as the registered services' calls do.
  auto documents = std::make_shared<TCLDocumentManagerSerivce>(rest, settings);
  documents->SetAuditTrail(std::move(audit));
  rest.RegisterEndpoint(
      std::string(VerifyPdfCall), [documents, verification](rest::TEndpointContext& context) {
        // These are declared outside both branches so that pdf, a view, still points at live bytes
        // during verification. It points either into sessionPdf or into the part held by parts.
        std::string sessionPdf;
        std::string_view pdf;
        std::shared_ptr<multipart::IMultiPartValueList> parts;
        if (IsMultipart(context.Request)) {
          try {
            parts = multipart::TMultiPartFormHelper::ExtractMultiPartValues(context.Request.Body);
          } catch (const multipart::EMultiPartError& error) {
            context.Error(400, std::string(BadMultipartText) + error.what());
            return;
          }
          const multipart::TMultiPartValue* file = parts->ValueByName(FilePart);
          if (!file) {
            context.Error(400, NoFileText);
            return;
          }
          // The view into the part stays valid only while parts is alive, and parts lives until
          // the handler returns.
          pdf = file->Stream();
        } else {
          const std::optional<TSessionArguments> args = ReadSessionArguments(context.Request.Body);
          if (!args) {
            context.Error(400, BadArgumentsText);
            return;
          }
          sessionPdf = documents->PDFToVerify(args->SID, args->PatientIdx, args->ContentId);
          pdf = sessionPdf;
        }
        try {
          // Anchors.get() is null when no anchors are configured; the report then says
          // "noneConfigured".
          const pdf::TPdfVerification result =
              pdf::VerifyPdfSignatures(pdf, verification.Anchors.get(), verification.Limits);
          context.Json(200, VerificationReport(result).dump());
        } catch (const pdf::EPdfError& error) {
          // LimitExceeded maps to 413 and every other PDF error to 400, both with the parser's
          // message.
          context.Error(error.Kind() == pdf::TPdfErrorKind::LimitExceeded ? 413 : 400,
                        std::string(NotAPdfText) + error.what());
        }
      });
}

} // namespace scrivana
