/*
 * Adds a form or a PDF to sign to a patient of a session. Both calls get the locked session and
 * the patient from LockPatient, copy the posted content with its docType forced to the method's
 * kind, and hand the copy to the session manager. They then record a ContentAdded audit event. The
 * lock object lives until each method returns, so the adding and the audit lookup both run under
 * it.
 */
#include "services/cl_content_manager_service.h"

#include "model/content_id_validator.h"
#include "model/model_errors.h"
#include "services/service_arguments.h"

namespace scrivana {

TLockedSession TCLContentManagerService::LockPatient(std::uint32_t SID, std::int32_t PatientIdx,
                                                     std::string_view contentId,
                                                     TCPDocumentType kind, TPatient*& patient) {
  // The id is checked before any session is touched, so a malformed id fails without taking a
  // lock.
  if (!TContentIdValidator::isValid(contentId))
    throw InvalidContentId();
  std::optional<TLockedSession> locked = SessionMngr().TryLockSession(SID);
  if (!locked)
    throw InvalidSessionException();
  // The out-parameter points into the locked session; callers use it only while the returned lock
  // is alive.
  patient = locked->Session().GetPatient(PatientIdx);
  if (!patient)
    throw InvalidPatientIndexException();
  // The method's own kind is checked, so an id already used for another content type throws
  // ContentIdAlreadyTaken.
  if (!patient->CanUseContentIdWithContentType(contentId, kind))
    throw ContentIdAlreadyTaken();
  // Moving the lock out passes it to the caller with no release between the checks and the adding.
  return std::move(*locked);
}

void TCLContentManagerService::AddForm(std::uint32_t SID, std::int32_t PatientIdx,
                                       const TCPContentForm& Content,
                                       TRawValuePairs InitialValues) {
  TPatient* patient = nullptr;
  auto locked = LockPatient(SID, PatientIdx, Content.id, TCPDocumentType::dtForm, patient);
  // The method, not the posted docType, says what the content is: a form recorded under
  // "doctosign:" could never be found again.
  TCPContentForm form;
  form.Assign(Content);
  form.docType = TCPDocumentType::dtForm;
  // The by-value copy of InitialValues is passed by address.
  SessionMngr().AddContentForm(locked, *patient, form, &InitialValues, false);
  // The patient id is read while the lock is still held.
  Record(SID, {audit::events::ContentAdded,
               {{"patient", GetPatientId(locked.Session(), PatientIdx)},
                {"content", form.id},
                {"kind", "form"}}});
}

void TCLContentManagerService::AddPDFToSign(std::uint32_t SID, std::int32_t PatientIdx,
                                            const TCPContentPDFToSign& Content) {
  TPatient* patient = nullptr;
  auto locked = LockPatient(SID, PatientIdx, Content.id, TCPDocumentType::dtSign, patient);
  TCPContentPDFToSign document;
  document.Assign(Content);
  // As in AddForm, the stored kind comes from the method, not from the posted docType.
  document.docType = TCPDocumentType::dtSign;
  SessionMngr().AddContentPDFTOSign(locked, *patient, document, false);
  Record(SID, {audit::events::ContentAdded,
               {{"patient", GetPatientId(locked.Session(), PatientIdx)},
                {"content", document.id},
                {"kind", "pdftosign"}}});
}

rest::TServiceInfo
TCLContentManagerService::Describe(std::shared_ptr<TCLContentManagerService> service) {
  using T = TCLContentManagerService;
  return rest::TServiceBinder("ContentManager", std::move(service))
      .Bind<&T::AddForm>("AddForm", {"SID", "PatientIdx", "Content", "InitialValues"})
      .Bind<&T::AddPDFToSign>("AddPDFToSign", {"SID", "PatientIdx", "Content"})
      .Info();
}

} // namespace scrivana
