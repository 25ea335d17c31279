#pragma once

#include "platform/rest/rest_server.h"
#include "services/service_scrivana_link.h"
#include "sessions/content_session_manager.h"
#include "signing/signing_credentials.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace scrivana {

namespace multipart {
class TMultiPartValue;
}

// The file endpoints that work on a session's patients, under "/scrivana/":
//
//   contentFile/<SID>/<patient index>/<file name>   the body is stored as that file in the
//       patient's folder (backslashes in the name are folder separators; the sub-folders are
//       made) and answered 201 {}. A name whose entry in the patient folder is one the service
//       writes itself (IsReservedPatientFileName: "contents.xml", "*_signed.pdf", a form's
//       "<id>.pdf", hidden names) is answered 400 with a text naming it; nothing is written.
//   signedPDF/<device id>/<patient index>/<form id> the first part of the multipart body is the
//       PDF the device signed for that form; it is stored as the form item's signed PDF,
//       recorded on the item and answered 200 {}.
//   signPDF/<device id>/<patient index>/<content id> the multipart part "signatures" holds the
//       signatures the tablet captured (and, for a form, the part "file" its PDF); the server
//       signs (TPDFSigner) the form's PDF or the uploaded document to sign and stores the signed
//       copy as signedPDF does, or as "<id>_signed.pdf" with the document marked filled; 200 {}.
//       A form without a filled-form item, or a body without the parts, signs and stores
//       nothing and is answered 200 {} all the same. A signing failure (no certificate, a
//       document that is not a PDF...) is the router's 500 error body, with nothing stored.
//
// All write to a temporary name and rename, so no reader sees half a file. contentFile and
// signedPDF hold the session's lock from the read of the record to its write. signPDF holds it
// only to read what it signs and, afterwards, to store the result: signing (seconds for a large
// document) and writing the signed copy to a staged file run without it, so the tablet's other
// calls on the session go on meanwhile. The result is stored only when the session still holds
// what was signed as it was (the device bound to it, the patient, the content's entry and, for a
// form, its item); otherwise the call starts again once, and then answers 409 with nothing
// stored. A file name that is rooted, holds a ".." segment or otherwise leaves the patient's
// folder is left unanswered (the framework's 400) and nothing is written; a record is changed
// only after its file was written.
class TSessionFileEndpoints {
public:
  // "<root>/<name>/<device GUID>/<patient index>/<content id>" of signedPDF and signPDF.
  struct TDeviceTarget;

  static constexpr std::string_view SessionChangedText =
      "The session changed while the PDF was being signed; nothing was stored, sign again";

  // What signPDF does with the document and the signatures JSON of one call, outside the
  // session's lock: the signed PDF, or an empty text to store nothing. Replaceable by tests.
  using TSignFunction = std::function<TSigningResult(
      std::string document, std::string_view signatures, std::string_view contentId)>;

  // Works on rest's store, with a session manager of its own made with settings (the session
  // locks are shared by every manager of one store). signPDF signs with what signing names
  // (read once, and again when those files change) and places stamps by the coordinates files
  // in templatesFolder; sign, when given, replaces that signing.
  TSessionFileEndpoints(rest::TRestServer& rest, const TContentSessionSettings& settings,
                        TSigningSettings signing, std::filesystem::path templatesFolder,
                        TSignFunction sign = {});

  // Registers contentFile, signedPDF and signPDF on rest; the router keeps them alive as long as
  // itself.
  // Each upload, stored signed PDF and signing is appended to audit when there is one.
  static void Register(rest::TRestServer& rest, const TContentSessionSettings& settings,
                       TSigningSettings signing, std::filesystem::path templatesFolder,
                       TSignFunction sign = {},
                       std::shared_ptr<audit::TAuditTrail> audit = nullptr);

  void ContentFile(rest::TEndpointContext& context) const;
  void SignedPDF(rest::TEndpointContext& context) const;
  // Not const: it reads the signing credentials into their cache.
  void SignPDF(rest::TEndpointContext& context);

private:
  struct TSigningJob;

  // The session the device is bound to, read under its lock; nothing after answering 404
  // "Device not found" or 400 "Device not boud to any session".
  std::optional<TLockedSession> LockDeviceSession(rest::TEndpointContext& context,
                                                  const std::string& deviceId) const;
  // The same without answering: nothing when the device is gone or bound to no session.
  std::optional<TLockedSession> TryLockDeviceSession(const std::string& deviceId) const;
  // Under the session's lock: what signPDF is to sign, with the document to sign read; nothing
  // after answering (an error, or 200 {} for a form without a filled-form item) or leaving the
  // call unanswered.
  std::optional<TSigningJob> ReadSigningJob(rest::TEndpointContext& context,
                                            const TDeviceTarget& target) const;
  // Under the session's lock again: stores the staged signed copy and answers true when the
  // session still holds what job read; false, with nothing stored, when it does not.
  // What the audit trail's document.signed event holds of one signing, gathered outside the
  // session's lock.
  struct TSigningEvidence {
    std::string Before; // SHA-256 (hex) of the document as it was signed
    std::string Signed; // and of the signed copy
    nlohmann::json Boxes;
    std::string CertificateSubject;
    std::string CertificateSerial;
    std::string Level;                 // the PAdES level the signature reached
    std::vector<std::string> Warnings; // why it is not the level the settings ask for
  };
  // Not const: it reads the signing credentials into their cache.
  TSigningEvidence GatherEvidence(std::string beforeHash, const TSigningResult& signedPdf,
                                  std::string_view signatures);
  // Appends document.signed to the session's audit trail, when there is one and evidence.
  void RecordSigning(const TLockedSession& locked, const TDeviceTarget& target,
                     const TSigningEvidence* evidence) const;
  // ... and records the signing with evidence when the copy is stored.
  bool CommitSigned(const TSigningJob& job, const TDeviceTarget& target,
                    store::IStagedFile& signedPdf, const TSigningEvidence* evidence) const;
  // Writes the signed PDF of a form item into the patient's folder and records it; false, with
  // nothing written and the call left unanswered, for a form id that cannot name a file there.
  bool StoreSignedFormPDF(TLockedSession& locked, std::int32_t patientIdx, std::string_view pdf,
                          TFormDataExchange& form) const;

  // Devices are found as the services find them; the endpoints never lock a device.
  TServiceScrivanaLink FLink;
  TContentSessionManager& FSessions;
  TSigningCredentialsCache FCredentials;
  const std::filesystem::path FTemplatesFolder;
  const TSignFunction FSign;
};

} // namespace scrivana
