#pragma once

#include "platform/rest/rest_server.h"
#include "services/service_scrivana_link.h"
#include "sessions/content_session_manager.h"
#include "signing/signing_credentials.h"

#include <filesystem>
#include <memory>
#include <optional>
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
// All write to a temporary name and rename, so no reader sees half a file, and all hold the
// session's lock from the read of the record to its write. A file name that is rooted, holds a
// ".." segment or otherwise leaves the patient's folder is left unanswered (the framework's 400)
// and nothing is written; a record is changed only after its file was written.
class TSessionFileEndpoints {
public:
  // Works on rest's store, with a session manager of its own made with settings (the session
  // locks are shared by every manager of one store). signPDF signs with what signing names and
  // places stamps by the coordinates files in templatesFolder.
  TSessionFileEndpoints(rest::TRestServer& rest, const TContentSessionSettings& settings,
                        TSigningSettings signing, std::filesystem::path templatesFolder);

  // Registers contentFile, signedPDF and signPDF on rest; the router keeps them alive as long as
  // itself.
  // Each upload, stored signed PDF and signing is appended to audit when there is one.
  static void Register(rest::TRestServer& rest, const TContentSessionSettings& settings,
                       TSigningSettings signing, std::filesystem::path templatesFolder,
                       std::shared_ptr<audit::TAuditTrail> audit = nullptr);

  void ContentFile(rest::TEndpointContext& context) const;
  void SignedPDF(rest::TEndpointContext& context) const;
  void SignPDF(rest::TEndpointContext& context) const;

private:
  // The session the device is bound to, read under its lock; nothing after answering 404
  // "Device not found" or 400 "Device not boud to any session".
  std::optional<TLockedSession> LockDeviceSession(rest::TEndpointContext& context,
                                                  const std::string& deviceId) const;
  // Writes the signed PDF of a form item into the patient's folder and records it; false, with
  // nothing written and the call left unanswered, for a form id that cannot name a file there.
  bool StoreSignedFormPDF(TLockedSession& locked, std::int32_t patientIdx, const std::string& pdf,
                          TFormDataExchange& form) const;
  // Appends document.signed: the document's hash before and after, the boxes' fields and the
  // signing certificate's subject and serial number.
  void RecordSigning(const TLockedSession& locked, std::int32_t patientIdx,
                     std::string_view contentId, std::string_view before,
                     const std::string& signedPdf,
                     const multipart::TMultiPartValue* signatures) const;

  // Devices are found as the services find them; the endpoints never lock a device.
  TServiceScrivanaLink FLink;
  TContentSessionManager& FSessions;
  const TSigningSettings FSigning;
  const std::filesystem::path FTemplatesFolder;
};

} // namespace scrivana
