#include "host/session_file_endpoints.h"

#include "host/scrivana_link_rest_server.h"
#include "host/url_parts.h"
#include "model/content_entry.h"
#include "model/model_errors.h"
#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/multipart/multi_part_form_helper.h"
#include "platform/text/ascii_text.h"
#include "sessions/session_errors.h"
#include "signing/pdf_signer.h"
#include "signing/signing_credentials.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace scrivana {

struct TSessionFileEndpoints::TDeviceTarget {
  std::string DeviceId;
  std::int32_t PatientIdx = 0;
  std::string ContentId;
};

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view SessionNotFound = "Session not found";
constexpr std::string_view InvalidPatientIndex = "Invalid patient index";
constexpr std::string_view DeviceNotFound = "Device not found";
constexpr std::string_view DeviceNotBound = "Device not boud to any session";
constexpr std::string_view FormNotFound = "Form not found!";
constexpr std::string_view ContentNotFound = "Content not found!";
constexpr std::string_view NoSignedPDF = "The request body holds no multipart part with a PDF";

using TDeviceTarget = TSessionFileEndpoints::TDeviceTarget;

// Indexes past 2^31 - 1 turn negative, which no patient has.
std::int32_t PatientIndex(std::uint32_t number) {
  return static_cast<std::int32_t>(number);
}

// The parts of a device target; nothing when the target is another or a part is empty, which
// leaves the call unanswered for the router's 404.
std::optional<TDeviceTarget> ReadDeviceTarget(std::string_view target, std::string_view name) {
  const auto parts = MatchSegment(target, TScrivanaLinkRestServer::Root, name);
  if (!parts) {
    return std::nullopt;
  }
  TUrlPartReader reader(*parts);
  TDeviceTarget read;
  read.DeviceId = reader.DeviceIdPart();
  read.PatientIdx = PatientIndex(reader.NumberPart());
  read.ContentId = reader.TextPart();
  if (read.DeviceId.empty() || read.ContentId.empty()) {
    return std::nullopt;
  }
  return read;
}

// The patient at idx; null after answering 404 "Invalid patient index".
TPatient* PatientOrAnswer(rest::TEndpointContext& context, TSQLContentSession& session,
                          std::int32_t idx) {
  TPatient* patient = session.GetPatient(idx);
  if (!patient) {
    context.Error(404, InvalidPatientIndex);
  }
  return patient;
}

std::string ReservedNameText(std::string_view fileName) {
  std::string text = "\"";
  text += fileName;
  text += "\" is the name of a file the service writes in the patient folder";
  return text;
}

// The name in the patient's folder a client's file name stands for, backslashes taken as
// separators; nothing for a name that is not a file strictly inside the folder.
std::optional<std::string> UploadName(std::string fileName) {
  std::replace(fileName.begin(), fileName.end(), '\\', '/');
  return store::NormalFileName(fileName);
}

// The entry directly in the patient folder that an upload name writes or goes through.
std::string_view TopEntry(std::string_view name) {
  return name.substr(0, name.find('/'));
}

// The patient's entry of the content with this id, as stored; the first one, as HasContentId
// finds it.
std::string ContentEntryText(const TPatient& patient, std::string_view contentId) {
  for (const std::string& entry : patient.Contents) {
    if (text::EqualsIgnoreCase(TContentEntry(entry).Id(), contentId)) {
      return entry;
    }
  }
  return {};
}

} // namespace

// What signPDF read of the session under its lock. State is what must be as it was for the
// signed copy to be stored: a session that changed elsewhere (form data posted, other contents
// attached) takes it all the same.
struct TSessionFileEndpoints::TSigningJob {
  struct TState {
    store::TStoreId Session = 0;
    std::uint32_t PatientOrder = 0;
    TCPDocumentType Kind = TCPDocumentType::dtForm;
    std::string Entry;      // the content's entry in the patient's contents, as stored
    std::string SignedFile; // the session file the signed copy goes to (a form's item names it)
    bool operator==(const TState&) const = default;
  };
  TState State;
  std::string Document; // the uploaded document to sign; a form's PDF comes with the call
};

TSessionFileEndpoints::TSessionFileEndpoints(rest::TRestServer& rest,
                                             const TContentSessionSettings& settings,
                                             TSigningSettings signing,
                                             std::filesystem::path templatesFolder,
                                             TSignFunction sign)
    : FLink(rest, settings), FSessions(FLink.SessionMngr()), FCredentials(std::move(signing)),
      FTemplatesFolder(std::move(templatesFolder)),
      FSign(sign ? std::move(sign)
                 : TSignFunction([this](std::string document, std::string_view signatures,
                                        std::string_view contentId) {
                     return TPDFSigner::SignAtLevel(
                         std::move(document), signatures, *FCredentials.Get(), contentId,
                         FTemplatesFolder, FCredentials.Settings().LongTerm);
                   })) {}

void TSessionFileEndpoints::Register(rest::TRestServer& rest,
                                     const TContentSessionSettings& settings,
                                     TSigningSettings signing,
                                     std::filesystem::path templatesFolder, TSignFunction sign,
                                     std::shared_ptr<audit::TAuditTrail> audit) {
  auto endpoints = std::make_shared<TSessionFileEndpoints>(
      rest, settings, std::move(signing), std::move(templatesFolder), std::move(sign));
  endpoints->FLink.SetAuditTrail(std::move(audit));
  rest.RegisterEndpoint("contentFile",
                        [endpoints](rest::TEndpointContext& c) { endpoints->ContentFile(c); });
  rest.RegisterEndpoint("signedPDF",
                        [endpoints](rest::TEndpointContext& c) { endpoints->SignedPDF(c); });
  rest.RegisterEndpoint("signPDF",
                        [endpoints](rest::TEndpointContext& c) { endpoints->SignPDF(c); });
}

std::optional<TLockedSession>
TSessionFileEndpoints::LockDeviceSession(rest::TEndpointContext& context,
                                         const std::string& deviceId) const {
  if (!FLink.FindDevice(deviceId)) {
    context.Error(404, DeviceNotFound);
    return std::nullopt;
  }
  std::optional<TLockedSession> locked = TryLockDeviceSession(deviceId);
  if (!locked) {
    context.Error(400, DeviceNotBound);
  }
  return locked;
}

std::optional<TLockedSession>
TSessionFileEndpoints::TryLockDeviceSession(const std::string& deviceId) const {
  const std::optional<TSQLDevice> device = FLink.FindDevice(deviceId);
  if (!device || device->SID == 0) {
    return std::nullopt;
  }
  auto locked = FSessions.TryLockSessionById(device->SID);
  // The device may have been unbound or bound elsewhere while the lock was awaited.
  const std::optional<TSQLDevice> current = FLink.FindDevice(deviceId);
  if (!locked || !current || current->SID != device->SID) {
    return std::nullopt;
  }
  return locked;
}

bool TSessionFileEndpoints::StoreSignedFormPDF(TLockedSession& locked, std::int32_t patientIdx,
                                               std::string_view pdf,
                                               TFormDataExchange& form) const {
  try {
    FSessions.AddSignedPDFToForm(locked, patientIdx, pdf, form);
  } catch (const InvalidContentFileName&) {
    return false; // a form id that cannot name a file in the patient's folder: nothing written
  }
  if (!FSessions.Update(locked)) {
    throw std::runtime_error("the session record " + std::to_string(locked.Session().ID) +
                             " is gone");
  }
  return true;
}

void TSessionFileEndpoints::ContentFile(rest::TEndpointContext& context) const {
  const auto parts =
      MatchSegment(context.Request.Target, TScrivanaLinkRestServer::Root, "contentFile");
  if (!parts) {
    return;
  }
  TUrlPartReader reader(*parts);
  const std::uint32_t sid = reader.NumberPart();
  const std::int32_t patientIdx = PatientIndex(reader.NumberPart());
  const std::string fileName = reader.TextPart();
  if (sid == 0 || fileName.empty()) {
    return;
  }

  // Held while writing, so that a concurrent delete of the session cannot leave a stray
  // patient folder behind, nor an attachment see a file that is still being replaced.
  auto locked = FSessions.TryLockSession(sid);
  if (!locked) {
    context.Error(404, SessionNotFound);
    return;
  }
  const TPatient* patient = PatientOrAnswer(context, locked->Session(), patientIdx);
  if (!patient) {
    return;
  }
  const std::optional<std::string> inPatientFolder = UploadName(fileName);
  if (!inPatientFolder) {
    return;
  }
  const store::TFileOwner owner = TContentSessionManager::SessionOwner(locked->Session());
  const std::string name = std::to_string(patient->Order) + "/" + *inPatientFolder;
  if (!FSessions.Files().Accepts(owner, name)) {
    return;
  }
  // An upload never replaces what the service writes itself (the publication file, signed PDFs,
  // files being written), nor makes a folder of that name.
  if (IsReservedPatientFileName(*patient, TopEntry(*inPatientFolder))) {
    context.Error(400, ReservedNameText(fileName));
    return;
  }
  FSessions.Files().Write(owner, name, context.Request.Body);
  FLink.Record(sid,
               {audit::events::ContentAdded,
                {{"patient", TServiceScrivanaLink::GetPatientId(locked->Session(), patientIdx)},
                 {"file", fileName},
                 {"sha256", audit::Sha256Hex(context.Request.Body)}}});
  context.Json(201, "{}");
}

void TSessionFileEndpoints::SignedPDF(rest::TEndpointContext& context) const {
  const std::optional<TDeviceTarget> target = ReadDeviceTarget(context.Request.Target, "signedPDF");
  if (!target) {
    return;
  }
  auto locked = LockDeviceSession(context, target->DeviceId);
  if (!locked) {
    return;
  }
  TPatient* patient = PatientOrAnswer(context, locked->Session(), target->PatientIdx);
  if (!patient) {
    return;
  }
  TFormDataExchange* form = patient->GetForm(target->ContentId, false);
  if (!form) {
    context.Error(404, FormNotFound);
    return;
  }

  // An empty or unreadable body would otherwise replace a stored signed PDF with nothing. The PDF
  // is written from the body as received, not from a copy.
  const std::optional<std::string_view> pdf =
      multipart::TMultiPartFormHelper::FirstPartBody(context.Request.Body);
  if (!pdf || pdf->empty()) {
    context.Error(400, NoSignedPDF);
    return;
  }
  if (StoreSignedFormPDF(*locked, target->PatientIdx, *pdf, *form)) {
    FLink.Record(
        locked->Session().SID,
        {audit::events::SignedPdfStored,
         {{"patient", TServiceScrivanaLink::GetPatientId(locked->Session(), target->PatientIdx)},
          {"content", target->ContentId},
          {"sha256", audit::Sha256Hex(*pdf)}}});
    context.Json(200, "{}");
  }
}

std::optional<TSessionFileEndpoints::TSigningJob>
TSessionFileEndpoints::ReadSigningJob(rest::TEndpointContext& context,
                                      const TDeviceTarget& target) const {
  const std::string& contentId = target.ContentId;
  const std::int32_t patientIdx = target.PatientIdx;
  auto locked = LockDeviceSession(context, target.DeviceId);
  if (!locked) {
    return std::nullopt;
  }
  TSQLContentSession& session = locked->Session();
  TPatient* patient = PatientOrAnswer(context, session, patientIdx);
  if (!patient) {
    return std::nullopt;
  }
  TSigningJob job;
  if (!patient->HasContentId(contentId, job.State.Kind)) {
    context.Error(404, ContentNotFound);
    return std::nullopt;
  }
  job.State.Session = session.ID;
  job.State.PatientOrder = patient->Order;
  job.State.Entry = ContentEntryText(*patient, contentId);

  if (job.State.Kind == TCPDocumentType::dtForm) {
    const TFormDataExchange* form = patient->GetForm(contentId, false);
    if (!form) {
      context.Json(200, "{}");
      return std::nullopt;
    }
    try {
      job.State.SignedFile = FSessions.SignedFormPDFName(session, *patient, *form);
    } catch (const InvalidContentFileName&) {
      return std::nullopt; // a form id that cannot name a file: nothing signed, nothing written
    }
    return job;
  }
  const std::unique_ptr<TCPContentPDFToSign> document = patient->GetContentDocToSign(contentId);
  if (!document) {
    context.Error(404, ContentNotFound);
    return std::nullopt;
  }
  // Read under the lock, so that an upload replacing it waits: what is signed is one whole file.
  const std::string name = FSessions.PatientFileName(session, *patient, document->id);
  std::optional<std::string> bytes = FSessions.ReadSessionFile(session, name);
  if (!bytes) {
    throw DocToSignNotFound(
        FSessions.Files().Location(TContentSessionManager::SessionOwner(session), name));
  }
  job.Document = std::move(*bytes);
  job.State.SignedFile = FSessions.GetSignedDocumentName(session, *patient, document->id);
  return job;
}

bool TSessionFileEndpoints::CommitSigned(const TSigningJob& job, const TDeviceTarget& target,
                                         store::IStagedFile& signedPdf,
                                         const TSigningEvidence* evidence) const {
  std::optional<TLockedSession> locked = TryLockDeviceSession(target.DeviceId);
  if (!locked) {
    return false;
  }
  TSQLContentSession& session = locked->Session();
  TPatient* patient = session.GetPatient(target.PatientIdx);
  TSigningJob::TState now;
  if (!patient || !patient->HasContentId(target.ContentId, now.Kind)) {
    return false;
  }
  now.Session = session.ID;
  now.PatientOrder = patient->Order;
  now.Entry = ContentEntryText(*patient, target.ContentId);
  try {
    if (now.Kind == TCPDocumentType::dtForm) {
      TFormDataExchange* form = patient->GetForm(target.ContentId, false);
      if (!form) {
        return false;
      }
      now.SignedFile = FSessions.SignedFormPDFName(session, *patient, *form);
      if (!(now == job.State)) {
        return false;
      }
      FSessions.AddSignedPDFToForm(*locked, target.PatientIdx, signedPdf, *form);
      if (!FSessions.Update(*locked)) {
        throw std::runtime_error("the session record " + std::to_string(session.ID) + " is gone");
      }
      RecordSigning(*locked, target, evidence);
      return true;
    }
    std::unique_ptr<TCPContentPDFToSign> document = patient->GetContentDocToSign(target.ContentId);
    if (!document) {
      return false;
    }
    now.SignedFile = FSessions.GetSignedDocumentName(session, *patient, document->id);
    if (!(now == job.State)) {
      return false;
    }
    FSessions.AddSignedPDFToDocToSign(*locked, target.PatientIdx, signedPdf, *document);
    // Records the descriptor, now signed, and marks the section filled; writes the record.
    FSessions.AddContentPDFTOSign(*locked, *patient, *document, true);
    RecordSigning(*locked, target, evidence);
    return true;
  } catch (const InvalidContentFileName&) {
    return false; // renamed by hand meanwhile; reading it again says what to answer
  }
}

TSessionFileEndpoints::TSigningEvidence
TSessionFileEndpoints::GatherEvidence(std::string beforeHash, const TSigningResult& signedPdf,
                                      std::string_view signatures) {
  TSigningEvidence evidence;
  evidence.Before = std::move(beforeHash);
  evidence.Signed = audit::Sha256Hex(signedPdf.Pdf);
  evidence.Level = signedPdf.Level;
  evidence.Warnings = signedPdf.Warnings;
  evidence.Boxes = nlohmann::json::array();
  const nlohmann::json parsed = nlohmann::json::parse(signatures, nullptr, false);
  if (parsed.is_array())
    for (const nlohmann::json& box : parsed)
      if (box.is_object() && box.contains("field") && box["field"].is_string())
        evidence.Boxes.push_back(box["field"]);
  try {
    if (const std::shared_ptr<const TSigningCredentials> credentials = FCredentials.Get()) {
      evidence.CertificateSubject = credentials->Identity.SubjectName();
      evidence.CertificateSerial = credentials->Identity.SerialNumber();
    }
  } catch (const std::exception&) {
    // Signed by a replaced signing function (tests): no certificate to name.
  }
  return evidence;
}

void TSessionFileEndpoints::RecordSigning(const TLockedSession& locked, const TDeviceTarget& target,
                                          const TSigningEvidence* evidence) const {
  if (!evidence || !FLink.AuditTrail())
    return;
  FLink.Record(
      locked.Session().SID,
      {audit::events::DocumentSigned,
       {{"patient", TServiceScrivanaLink::GetPatientId(locked.Session(), target.PatientIdx)},
        {"content", target.ContentId},
        {"sha256Before", evidence->Before},
        {"sha256", evidence->Signed},
        {"boxes", evidence->Boxes},
        {"certificateSubject", evidence->CertificateSubject},
        {"certificateSerial", evidence->CertificateSerial},
        {"signatureLevel", evidence->Level},
        {"signatureWarnings", evidence->Warnings}}});
}

void TSessionFileEndpoints::SignPDF(rest::TEndpointContext& context) {
  const std::optional<TDeviceTarget> target = ReadDeviceTarget(context.Request.Target, "signPDF");
  if (!target) {
    return;
  }
  std::shared_ptr<multipart::IMultiPartValueList> parts;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<TSigningJob> job = ReadSigningJob(context, *target);
    if (!job) {
      return;
    }
    // The lock is free from here until the signed copy is stored.
    if (!parts) {
      parts = multipart::TMultiPartFormHelper::ExtractMultiPartValues(context.Request.Body);
    }
    const multipart::TMultiPartValue* signatures = parts->ValueByName("signatures");
    const multipart::TMultiPartValue* file =
        job->State.Kind == TCPDocumentType::dtForm ? parts->ValueByName("file") : nullptr;
    if (!signatures || (job->State.Kind == TCPDocumentType::dtForm && !file)) {
      context.Json(200, "{}");
      return;
    }
    // A form's PDF is copied once out of the body, into the document that is signed; the
    // uploaded document to sign moves there as read. The audit trail's hash of it is taken first.
    std::string document = file ? std::string(file->Stream()) : std::move(job->Document);
    const std::string beforeHash = FLink.AuditTrail() ? audit::Sha256Hex(document) : std::string();
    TSigningResult signedPdf = FSign(std::move(document), signatures->Stream(), target->ContentId);
    if (signedPdf.Pdf.empty()) {
      context.Json(200, "{}");
      return;
    }
    std::optional<TSigningEvidence> evidence;
    if (FLink.AuditTrail())
      evidence = GatherEvidence(beforeHash, signedPdf, signatures->Stream());
    const std::unique_ptr<store::IStagedFile> staged = FSessions.StageFile(signedPdf.Pdf);
    std::string().swap(signedPdf.Pdf);
    if (CommitSigned(*job, *target, *staged, evidence ? &*evidence : nullptr)) {
      context.Json(200, "{}");
      return;
    }
  }
  context.Error(409, SessionChangedText);
}

} // namespace scrivana
