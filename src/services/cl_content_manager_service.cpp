#include "services/cl_content_manager_service.h"

#include "model/content_id_validator.h"
#include "model/model_errors.h"
#include "services/service_arguments.h"

namespace scrivana {

TContentSessionManager::TLockedSession
TCLContentManagerService::LockPatient(std::uint32_t SID, std::int32_t PatientIdx,
                                      std::string_view contentId, TCPDocumentType kind,
                                      TPatient*& patient) {
  if (!TContentIdValidator::isValid(contentId))
    throw InvalidContentId();
  std::optional<TContentSessionManager::TLockedSession> locked = SessionMngr().TryLockSession(SID);
  if (!locked)
    throw InvalidSessionException();
  patient = locked->Session.GetPatient(PatientIdx);
  if (!patient)
    throw InvalidPatientIndexException();
  if (!patient->CanUseContentIdWithContentType(contentId, kind))
    throw ContentIdAlreadyTaken();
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
  SessionMngr().AddContentForm(locked.Session, *patient, form, &InitialValues, false);
}

void TCLContentManagerService::AddPDFToSign(std::uint32_t SID, std::int32_t PatientIdx,
                                            const TCPContentPDFToSign& Content) {
  TPatient* patient = nullptr;
  auto locked = LockPatient(SID, PatientIdx, Content.id, TCPDocumentType::dtSign, patient);
  TCPContentPDFToSign document;
  document.Assign(Content);
  document.docType = TCPDocumentType::dtSign;
  SessionMngr().AddContentPDFTOSign(locked.Session, *patient, document, false);
}

rest::TServiceInfo
TCLContentManagerService::Describe(std::shared_ptr<TCLContentManagerService> service) {
  using rest::TValueKind;
  const auto in = [](std::string name, TValueKind kind) {
    return rest::TParamInfo{std::move(name), rest::TParamDirection::In, kind};
  };
  rest::TServiceInfo info{"ContentManager", {}};
  info.Methods.push_back(
      {"AddForm",
       {in("SID", TValueKind::Cardinal), in("PatientIdx", TValueKind::Integer),
        in("Content", TValueKind::Object), in("InitialValues", TValueKind::RawJson)},
       [service](const nlohmann::json& a) {
         const auto content = ReadObjectArgument<TCPContentForm>(a[2], "Content");
         TRawValuePairs initialValues = ReadPairsArgument(a[3], "InitialValues");
         service->AddForm(a[0].get<std::uint32_t>(), a[1].get<std::int32_t>(), content,
                          std::move(initialValues));
         return Answer(nlohmann::json::array());
       }});
  info.Methods.push_back(
      {"AddPDFToSign",
       {in("SID", TValueKind::Cardinal), in("PatientIdx", TValueKind::Integer),
        in("Content", TValueKind::Object)},
       [service](const nlohmann::json& a) {
         const auto content = ReadObjectArgument<TCPContentPDFToSign>(a[2], "Content");
         service->AddPDFToSign(a[0].get<std::uint32_t>(), a[1].get<std::int32_t>(), content);
         return Answer(nlohmann::json::array());
       }});
  return info;
}

} // namespace scrivana
