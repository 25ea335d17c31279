#pragma once

#include "audit/audit_trail.h"
#include "platform/pdf/pdf_limits.h"
#include "platform/pdf/pdf_verification.h"
#include "platform/rest/rest_server.h"
#include "sessions/content_session_manager.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

namespace scrivana::crypto {
class TTrustAnchors;
}

namespace scrivana {

// DocumentManager.VerifyPDF: the signature report of a PDF, answered as JSON (see
// VerificationReport). Two forms, told apart by the request's body:
//   a multipart/form-data body: the part "file" is the PDF (practice clients);
//   a JSON array [SID, patient index, content id]: that content of the session's patient, its
//   signed copy when there is one, else a document to sign as uploaded (practice clients, and the
//   device bound to that session).
// A body that is neither, a multipart body without "file", and a file that is not a PDF answer
// 400 with the error body saying which; a PDF past the PDF limits answers 413.
inline constexpr std::string_view VerifyPdfCall = "DocumentManager.VerifyPDF";

struct TPdfVerificationSettings {
  // The certificates a signer's chain may end in; null when none are configured.
  std::shared_ptr<const crypto::TTrustAnchors> Anchors;
  pdf::TPdfLimits Limits;
};

// The trust anchors of a TrustedCertificatesFile; null for an empty path. Throws
// std::runtime_error naming the file when it cannot be read or holds no readable certificate.
std::shared_ptr<const crypto::TTrustAnchors> LoadTrustAnchors(const std::filesystem::path& file);

// The JSON report of a verification, as VerifyPDF answers it and --verify-pdf prints it.
nlohmann::ordered_json VerificationReport(const pdf::TPdfVerification& verification);

// Registers VerifyPdfCall on rest, with a document manager of its own over settings.
void RegisterPdfVerification(rest::TRestServer& rest, const TContentSessionSettings& settings,
                             std::shared_ptr<audit::TAuditTrail> audit,
                             TPdfVerificationSettings verification);

} // namespace scrivana
