/*
 * Serves document content for signing and verification. GetPage finds a device's bound session,
 * copies it and drops the lock, then reads the document's PDF from the session folder and renders
 * one page as a PNG attachment. PDFToVerify reads a session by SID and takes the signed copy,
 * falling back to the uploaded file for content that is not a form. Both write their audit record
 * only after the bytes are in hand, so a failed read leaves no entry in the trail.
 */
#include "services/cl_document_manager_service.h"

#include "model/model_errors.h"
#include "platform/fs/read_file.h"
#include "platform/http/content_disposition.h"
#include "services/service_arguments.h"
#include "sessions/session_errors.h"
#include "signing/pdf_renderer.h"

#include <filesystem>
#include <sstream>
#include <string>

namespace scrivana {

namespace {

constexpr char PlainTextContentType[] = "text/plain; charset=UTF-8";
constexpr char PageFailedText[] = "Unable to generate page.";

// Builds a plain-text answer with the given status and no extra headers; every 404 here passes an
// empty body.
rest::TServiceCustomAnswer StatusAnswer(unsigned status, std::string content) {
  return rest::TServiceCustomAnswer{PlainTextContentType, {}, std::move(content), status};
}

} // namespace

rest::TServiceCustomAnswer TCLDocumentManagerSerivce::GetPage(std::string_view DeviceId,
                                                              std::int32_t PatientIdx,
                                                              std::string_view DocToSignId,
                                                              std::int32_t PageId) {
  // An unknown device id gets an empty default answer, not an exception.
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    return {};
  // A device bound to no session has no patients, so this is reported as a bad patient index.
  std::optional<TLockedSession> locked = LockBoundSession(DeviceId, *device);
  if (!locked)
    throw InvalidPatientIndexException();
  // The copy is enough: rendering only reads the document, and holding the session's lock
  // meanwhile would make every write of the session wait for it.
  const TSQLContentSession session = std::move(locked->Session());
  locked.reset();
  const TPatient* patient = session.GetPatient(PatientIdx);
  if (!patient)
    throw InvalidPatientIndexException();
  std::unique_ptr<TCPContentPDFToSign> document = patient->GetContentDocToSign(DocToSignId);
  if (!document)
    return StatusAnswer(404, {});
  std::optional<std::string> pdf;
  try {
    // A content file name the session manager rejects is answered 404, the same as a file that is
    // missing.
    pdf = SessionMngr().ReadSessionFile(
        session, SessionMngr().PatientFileName(session, *patient, document->id));
  } catch (const InvalidContentFileName&) {
    return StatusAnswer(404, {});
  }
  if (!pdf)
    return StatusAnswer(404, {});
  std::ostringstream png;
  // PageId + 1 overflows for the largest 32-bit index; no document has that many pages.
  if (PageId < 0 || PageId == INT32_MAX ||
      !TPDFRenderer::RenderPageToStreamFromBytes(*pdf, PageId + 1, &png))
    return StatusAnswer(500, PageFailedText);
  rest::TServiceCustomAnswer answer;
  answer.ContentType = "Application/PNG";
  // The file name uses the same 1-based number: PageId 2 of document abc gives abc_page3.png.
  http::SetAttachmentFileName(answer.Headers,
                              document->id + "_page" + std::to_string(PageId + 1) + ".png");
  answer.Content = std::move(png).str();
  // Recorded only after a page was produced, with the 1-based page number.
  Record(session.SID, {audit::events::PageViewed,
                       {{"patient", GetPatientId(session, PatientIdx)},
                        {"content", document->id},
                        {"page", PageId + 1}}});
  return answer;
}

std::string TCLDocumentManagerSerivce::PDFToVerify(std::uint32_t SID, std::int32_t PatientIdx,
                                                   std::string_view ContentId) {
  TSQLContentSession session;
  if (!SessionMngr().TryGetSession(SID, session))
    throw InvalidSessionException();
  const TPatient* patient = session.GetPatient(PatientIdx);
  if (!patient)
    throw InvalidPatientIndexException();
  TCPDocumentType kind{};
  if (!patient->HasContentId(ContentId, kind))
    throw DocToSignNotFound(ContentId);
  std::optional<std::string> bytes;
  try {
    // For a form, a missing signed copy is rethrown unchanged; any other kind of content falls
    // back to its file as uploaded.
    bytes = std::move(SignedPDFAnswer(session, PatientIdx, ContentId).Content);
  } catch (const UnableToFindSignedFormPDF&) {
    if (kind == TCPDocumentType::dtForm)
      throw;
    bytes = SessionMngr().ReadSessionFile(
        session, SessionMngr().PatientFileName(session, *patient, ContentId));
  }
  if (!bytes)
    throw DocToSignNotFound(ContentId);
  // The digest lets the exact bytes returned be matched later without storing them in the trail.
  Record(session.SID, {audit::events::DataRead,
                       {{"what", "VerifyPDF"},
                        {"patient", GetPatientId(session, PatientIdx)},
                        {"content", ContentId},
                        {"sha256", audit::Sha256Hex(*bytes)}}});
  return std::move(*bytes);
}

// Only GetPage is bound here; PDFToVerify is not published by this binding.
rest::TServiceInfo
TCLDocumentManagerSerivce::Describe(std::shared_ptr<TCLDocumentManagerSerivce> service) {
  using T = TCLDocumentManagerSerivce;
  return rest::TServiceBinder("DocumentManager", std::move(service))
      .Bind<&T::GetPage>("GetPage", {"DeviceId", "PatientIdx", "DocToSignId", "PageId"})
      .Info();
}

} // namespace scrivana
