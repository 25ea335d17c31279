#include "host/session_file_endpoints.h"

#include "host/scrivana_link_rest_server.h"
#include "host/url_parts.h"
#include "model/model_errors.h"
#include "model/sql_content_session.h"
#include "model/sql_device.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/read_file.h"
#include "platform/fs/safe_path.h"
#include "platform/multipart/multi_part_form_helper.h"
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

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view SessionNotFound = "Session not found";
constexpr std::string_view InvalidPatientIndex = "Invalid patient index";
constexpr std::string_view DeviceNotFound = "Device not found";
constexpr std::string_view DeviceNotBound = "Device not boud to any session";
constexpr std::string_view FormNotFound = "Form not found!";
constexpr std::string_view ContentNotFound = "Content not found!";
constexpr std::string_view NoSignedPDF = "The request body holds no multipart part with a PDF";

// Indexes past 2^31 - 1 turn negative, which no patient has.
std::int32_t PatientIndex(std::uint32_t number) {
  return static_cast<std::int32_t>(number);
}

// "<root>/<name>/<device GUID>/<patient index>/<content id>" of signedPDF and signPDF.
struct TDeviceTarget {
  std::string DeviceId;
  std::int32_t PatientIdx = 0;
  std::string ContentId;
};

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

// The patient-folder path a client's file name stands for, backslashes taken as separators;
// nothing for a name that is not a file strictly inside the folder.
std::optional<stdfs::path> UploadPath(const stdfs::path& patientFolder, std::string fileName) {
  std::replace(fileName.begin(), fileName.end(), '\\', '/');
  if (fileName.empty() || fileName.back() == '/') {
    return std::nullopt;
  }
  return fs::TSafePath::TryResolve(patientFolder, fileName);
}

// The uploaded document to sign; DocToSignNotFound when it cannot be read.
std::string ReadDocumentToSign(const stdfs::path& file) {
  std::optional<std::string> bytes = fs::TryReadFile(file);
  if (!bytes) {
    throw DocToSignNotFound(file.string());
  }
  return std::move(*bytes);
}

// The entry directly in the patient folder that an upload path writes or goes through.
std::string TopEntry(const stdfs::path& file, const stdfs::path& patientFolder) {
  return file.lexically_relative(patientFolder).begin()->string();
}

} // namespace

TSessionFileEndpoints::TSessionFileEndpoints(rest::TRestServer& rest,
                                             const TContentSessionSettings& settings,
                                             TSigningSettings signing,
                                             std::filesystem::path templatesFolder)
    : FLink(rest, settings), FSessions(FLink.SessionMngr()), FSigning(std::move(signing)),
      FTemplatesFolder(std::move(templatesFolder)) {}

void TSessionFileEndpoints::Register(rest::TRestServer& rest,
                                     const TContentSessionSettings& settings,
                                     TSigningSettings signing,
                                     std::filesystem::path templatesFolder,
                                     std::shared_ptr<audit::TAuditTrail> audit) {
  auto endpoints = std::make_shared<TSessionFileEndpoints>(rest, settings, std::move(signing),
                                                           std::move(templatesFolder));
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
  const std::optional<TSQLDevice> device = FLink.FindDevice(deviceId);
  if (!device) {
    context.Error(404, DeviceNotFound);
    return std::nullopt;
  }
  if (device->SID == 0) {
    context.Error(400, DeviceNotBound);
    return std::nullopt;
  }
  auto locked = FSessions.TryLockSessionById(device->SID);
  // The device may have been unbound or bound elsewhere while the lock was awaited.
  const std::optional<TSQLDevice> current = FLink.FindDevice(deviceId);
  if (!locked || !current || current->SID != device->SID) {
    context.Error(400, DeviceNotBound);
    return std::nullopt;
  }
  return locked;
}

bool TSessionFileEndpoints::StoreSignedFormPDF(TLockedSession& locked, std::int32_t patientIdx,
                                               const std::string& pdf,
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
  const stdfs::path patientFolder = FSessions.GetSessionPatientFolder(locked->Session(), *patient);
  const auto file = UploadPath(patientFolder, fileName);
  if (!file) {
    return;
  }
  // An upload never replaces what the service writes itself (the publication file, signed PDFs,
  // files being written), nor makes a folder of that name.
  if (IsReservedPatientFileName(*patient, TopEntry(*file, patientFolder))) {
    context.Error(400, ReservedNameText(fileName));
    return;
  }
  stdfs::create_directories(file->parent_path());
  fs::WriteFileAtomically(*file, context.Request.Body);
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

  // An empty or unreadable body would otherwise replace a stored signed PDF with nothing.
  std::string pdf;
  if (!multipart::TMultiPartFormHelper::ExtractMultiPartValue(context.Request.Body, pdf) ||
      pdf.empty()) {
    context.Error(400, NoSignedPDF);
    return;
  }
  if (StoreSignedFormPDF(*locked, target->PatientIdx, pdf, *form)) {
    FLink.Record(
        locked->Session().SID,
        {audit::events::SignedPdfStored,
         {{"patient", TServiceScrivanaLink::GetPatientId(locked->Session(), target->PatientIdx)},
          {"content", target->ContentId},
          {"sha256", audit::Sha256Hex(pdf)}}});
    context.Json(200, "{}");
  }
}

void TSessionFileEndpoints::RecordSigning(const TLockedSession& locked, std::int32_t patientIdx,
                                          std::string_view contentId, std::string_view before,
                                          const std::string& signedPdf,
                                          const multipart::TMultiPartValue* signatures) const {
  if (!FLink.AuditTrail())
    return;
  nlohmann::json boxes = nlohmann::json::array();
  if (signatures) {
    const nlohmann::json parsed = nlohmann::json::parse(signatures->Stream(), nullptr, false);
    if (parsed.is_array())
      for (const nlohmann::json& box : parsed)
        if (box.is_object() && box.contains("field") && box["field"].is_string())
          boxes.push_back(box["field"]);
  }
  const TSigningCredentials credentials = LoadSigningCredentials(FSigning);
  FLink.Record(locked.Session().SID,
               {audit::events::DocumentSigned,
                {{"patient", TServiceScrivanaLink::GetPatientId(locked.Session(), patientIdx)},
                 {"content", contentId},
                 {"sha256Before", audit::Sha256Hex(before)},
                 {"sha256", audit::Sha256Hex(signedPdf)},
                 {"boxes", boxes},
                 {"certificateSubject", credentials.Identity.SubjectName()},
                 {"certificateSerial", credentials.Identity.SerialNumber()}}});
}

void TSessionFileEndpoints::SignPDF(rest::TEndpointContext& context) const {
  const std::optional<TDeviceTarget> target = ReadDeviceTarget(context.Request.Target, "signPDF");
  if (!target) {
    return;
  }
  const std::string& contentId = target->ContentId;
  auto locked = LockDeviceSession(context, target->DeviceId);
  if (!locked) {
    return;
  }
  TSQLContentSession& session = locked->Session();
  TPatient* patient = PatientOrAnswer(context, session, target->PatientIdx);
  if (!patient) {
    return;
  }
  TCPDocumentType kind{};
  if (!patient->HasContentId(contentId, kind)) {
    context.Error(404, ContentNotFound);
    return;
  }

  if (kind == TCPDocumentType::dtForm) {
    TFormDataExchange* form = patient->GetForm(contentId, false);
    if (!form) {
      context.Json(200, "{}");
      return;
    }
    const auto values =
        multipart::TMultiPartFormHelper::ExtractMultiPartValues(context.Request.Body);
    const std::string signedPdf =
        TPDFSigner::Sign(values->ValueByName("file"), values->ValueByName("signatures"), FSigning,
                         contentId, FTemplatesFolder);
    if (signedPdf.empty()) {
      context.Json(200, "{}");
    } else if (StoreSignedFormPDF(*locked, target->PatientIdx, signedPdf, *form)) {
      const multipart::TMultiPartValue* file = values->ValueByName("file");
      RecordSigning(*locked, target->PatientIdx, contentId, file ? file->Stream() : "", signedPdf,
                    values->ValueByName("signatures"));
      context.Json(200, "{}");
    }
    return;
  }

  const std::unique_ptr<TCPContentPDFToSign> document = patient->GetContentDocToSign(contentId);
  if (!document) {
    context.Error(404, ContentNotFound);
    return;
  }
  const auto values = multipart::TMultiPartFormHelper::ExtractMultiPartValues(context.Request.Body);
  const std::string uploaded = ReadDocumentToSign(
      ContentFilePath(FSessions.GetSessionPatientFolder(session, *patient), document->id));
  const std::string signedPdf =
      TPDFSigner::Sign(std::optional<std::string_view>(uploaded), values->ValueByName("signatures"),
                       FSigning, contentId, FTemplatesFolder);
  if (!signedPdf.empty()) {
    FSessions.AddSignedPDFToDocToSign(*locked, target->PatientIdx, signedPdf, *document);
    // Records the descriptor, now signed, and marks the section filled; writes the record.
    FSessions.AddContentPDFTOSign(*locked, *patient, *document, true);
    RecordSigning(*locked, target->PatientIdx, contentId, uploaded, signedPdf,
                  values->ValueByName("signatures"));
  }
  context.Json(200, "{}");
}

} // namespace scrivana
