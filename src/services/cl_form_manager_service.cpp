/*
 * Implements the form calls a tablet makes on the session its device is bound to. Save runs under
 * the session's lock: it checks the posted object, copies a built-in form's values into the
 * patient's form item and its content form, then writes the session back. GetPDF and GetSignedPDF
 * take a copy of the session, drop the lock and render or fetch the PDF, and GetPDF stamps a title
 * and producer on what it renders. Each success ends in an audit record with the content id and,
 * for PDFs, a SHA-256 of the bytes returned.
 */
#include "services/cl_form_manager_service.h"

#include "builtin/built_in_forms_manager.h"
#include "builtin/cp_fp17_form_data.h"
#include "model/content_entry.h"
#include "model/model_errors.h"
#include "platform/dataset/data_set.h"
#include "platform/http/content_disposition.h"
#include "platform/pdf/document_info.h"
#include "platform/text/ascii_text.h"
#include "reports/generic_reporter.h"
#include "services/service_arguments.h"

#include <chrono>
#include <ctime>
#include <sstream>

namespace scrivana {

namespace {

constexpr char PdfContentType[] = "Application/PDF";
// Every form's PDF goes by this name, whatever the form.
constexpr char PdfFileName[] = "formFP17.pdf";
constexpr char PdfProducer[] = "Scrivana Link";
// True when any of the patient's content entries is a form with this id; a document to sign with
// that id does not count.
bool HasFormEntry(const TPatient& patient, std::string_view formId) {
  for (const std::string& entry : patient.Contents) {
    if (TContentEntry(entry).Is(TCPDocumentType::dtForm, formId))
      return true;
  }
  return false;
}

// "yyyy-mm-dd hh:nn:ss" of the local time now.
std::string LocalTimeText(std::time_t now) {
  std::tm local{};
  // localtime_r fills a caller-owned struct, so concurrent requests do not share the static buffer
  // std::localtime uses.
  localtime_r(&now, &local);
  // The formatted text is always 19 characters, well inside this buffer.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

} // namespace

std::filesystem::path TCLFormManagerService::TemplatesFolder() const {
  // Resolved under the settings' exchange folder on each call rather than cached.
  return SessionMngr().Settings().ExchangeFolder / "FormTpls";
}

TSQLContentSession TCLFormManagerService::ReadBoundSession(std::string_view DeviceId,
                                                           TSQLDevice& device) {
  std::optional<TLockedSession> locked = LockBoundSession(DeviceId, device);
  // A device bound to no session has an empty session: no patient at any index.
  if (!locked)
    throw InvalidPatientIndexException();
  return std::move(locked->Session());
}

void TCLFormManagerService::Save(std::string_view DeviceID, std::int32_t PatientIdx,
                                 std::string_view formId,
                                 const std::vector<std::unique_ptr<json::TPersistent>>& FormData) {
  std::optional<TSQLDevice> device = FindDevice(DeviceID);
  if (!device)
    return;
  std::optional<TLockedSession> locked = LockBoundSession(DeviceID, *device);
  if (!locked)
    throw InvalidPatientIndexException();
  TSQLContentSession& session = locked->Session();
  TPatient* patient = session.GetPatient(PatientIdx);
  if (!patient)
    throw InvalidPatientIndexException();
  // Exactly one posted object is accepted; none, two or more, or one that is not form data all end
  // in the same error.
  const auto* postedData =
      FormData.size() == 1 ? dynamic_cast<const TCPFormData*>(FormData.front().get()) : nullptr;
  if (!postedData)
    throw EPlainError("Invalid form data.");
  const TCPFormData& posted = *postedData;

  // A form id the patient has no form entry for copies nothing, yet the session is still written
  // and the save audited below.
  if (HasFormEntry(*patient, formId)) {
    std::unique_ptr<TBuiltInForm> builtIn;
    const bool isBuiltIn = TBuiltInFormsManager::TryGetForm(formId, builtIn);
    // Checked before anything changes: a posted object of another class than the form's own
    // stores nothing.
    const TCPBuiltInFormData* data = nullptr;
    if (isBuiltIn) {
      data = dynamic_cast<const TCPBuiltInFormData*>(&posted);
      if (!data || !posted.InheritsFrom(builtIn->GetDataClass()))
        throw dataset::EInvalidCast();
    }
    // The item's name is set to the id in upper-case ASCII on every save, so fp17 is stored as
    // FP17.
    TFormDataExchange* item = patient->GetForm(formId, true);
    item->Name = text::ToUpperAscii(formId);
    if (std::unique_ptr<TCPContentForm> content =
            SessionMngr().GetContentForm(session, PatientIdx, formId)) {
      TRawValuePairs pairs;
      if (data)
        data->ConvertToRawPairs(pairs);
      // Each pair is written twice: into the item kept in the session and into the initial values
      // handed to AddContentForm; a template form has no data, so both stay empty.
      TRawValuePairs initialValues;
      for (const TRawValuePairs::TPair& pair : pairs.Pairs()) {
        initialValues.AddValuePair(pair.first, pair.second);
        item->Data.AddValuePair(pair.first, pair.second);
      }
      SessionMngr().AddContentForm(*locked, *patient, *content, &initialValues, true);
    }
  }
  // A failed write of the session record is reported as an invalid session.
  if (!SessionMngr().Update(*locked))
    throw InvalidSessionException();
  Record(session.SID, {audit::events::FormSaved,
                       {{"patient", GetPatientId(session, PatientIdx)},
                        {"content", formId},
                        {"class", posted.ClassName()}}});
}

rest::TServiceCustomAnswer TCLFormManagerService::GetPDF(std::string_view DeviceId,
                                                         std::int32_t PatientIdx,
                                                         std::string_view formId) {
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    return {};
  TSQLContentSession session = ReadBoundSession(DeviceId, *device);
  TPatient* patient = session.GetPatient(PatientIdx);
  if (!patient)
    throw InvalidPatientIndexException();
  // With false this only looks up, so a form never saved or posted for this patient is refused
  // here.
  const TFormDataExchange* item = patient->GetForm(formId, false);
  if (!item)
    throw EPlainError("Invalid form id");

  rest::TServiceCustomAnswer answer;
  std::unique_ptr<TCPContentForm> content =
      SessionMngr().GetContentForm(session, PatientIdx, formId);
  std::unique_ptr<TBuiltInForm> builtIn;
  // A built-in form rebuilds its typed data from the stored raw pairs and draws itself; any other
  // form goes to the generic reporter, with its XML definition only when the session has the
  // content form.
  if (TBuiltInFormsManager::TryGetForm(formId, builtIn)) {
    std::unique_ptr<TCPBuiltInFormData> data = builtIn->CreateData();
    data->RevertFromRawPairs(item->Data);
    std::ostringstream pdf;
    builtIn->CreatePDF(*data, TemplatesFolder(), pdf);
    answer.Content = std::move(pdf).str();
  } else {
    std::unique_ptr<TFormDefinition> definition;
    if (content)
      definition = SessionMngr().GetFormDefinitionXML(session, *content);
    TGenericReporter::CreatePDFReport(
        item, content.get(), definition.get(), session.SiteDetails.get(), patient->Details(),
        TemplatesFolder(), answer.Content, SessionMngr().Settings().LocaleId);
  }
  // A viewer's title bar and document properties name the form as the practice named it. A form
  // without a report template prints nothing, and stays so.
  if (!answer.Content.empty()) {
    pdf::TDocumentInfo info;
    // The practice's display name wins; a missing content form or an empty display name falls back
    // to the item's stored name.
    info.Title = content && !content->displayName.empty() ? content->displayName : item->Name;
    info.Producer = PdfProducer;
    answer.Content = pdf::WithDocumentInfo(answer.Content, info);
  }
  answer.ContentType = PdfContentType;
  http::SetAttachmentFileName(answer.Headers, PdfFileName);
  // The digest covers the final bytes, after the document info was written into them.
  Record(session.SID, {audit::events::DataRead,
                       {{"what", "GetPDF"},
                        {"patient", GetPatientId(session, PatientIdx)},
                        {"content", formId},
                        {"sha256", audit::Sha256Hex(answer.Content)}}});
  return answer;
}

rest::TServiceCustomAnswer TCLFormManagerService::GetSignedPDF(std::string_view DeviceId,
                                                               std::int32_t PatientIdx,
                                                               std::string_view FormId) {
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    return {};
  TSQLContentSession session = ReadBoundSession(DeviceId, *device);
  rest::TServiceCustomAnswer answer = SignedPDFAnswer(session, PatientIdx, FormId);
  // An empty answer means nothing was found, and nothing is recorded.
  if (!answer.Empty())
    Record(session.SID, {audit::events::DataRead,
                         {{"what", "GetSignedPDF"},
                          {"patient", GetPatientId(session, PatientIdx)},
                          {"content", FormId},
                          {"sha256", audit::Sha256Hex(answer.Content)}}});
  return answer;
}

void TCLFormManagerService::GetFp17Spec(std::vector<std::unique_ptr<TCPFormData>>& FormData) {
  using namespace std::chrono;
  const std::time_t now = system_clock::to_time_t(system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to give today's local calendar
  // date.
  const json::TDateTime today =
      json::TDateTime::FromDate(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                static_cast<unsigned>(local.tm_mday));

  // Built fresh on each call from fixed values; whatever FormData held before is dropped and only
  // this one object is returned.
  auto sample = std::make_unique<TCPEFixedFormData_FP17>();
  sample->Fethnic_group = 1;
  sample->Funder_18_years = true;
  sample->Fi_am_18_years = true;
  sample->Fpregnant = false;
  sample->Fhad_baby = false;
  sample->Fcurrently_prison = false;
  sample->Fincome_support = true;
  sample->Fpension_credit = true;
  sample->Fnhs_certificate = true;
  sample->Fhc3_certificate = true;
  sample->Fincome_jobseeker = false;
  sample->Fincome_allowance = false;
  sample->Fhc2_certificate = false;
  sample->Fdate_baby_born = today;
  sample->FFecAlta = today;
  sample->Fbirth_pers_receiving = json::TDateTime::FromDate(1969, 1, 21);
  sample->FFecNacim = json::TDateTime::FromDate(2000, 5, 4);
  sample->Fhave_to_pay = json::TCurrency::FromDouble(10.28);
  // Both fields take their text from the same time reading, so they never differ.
  sample->Fdate_today = LocalTimeText(now);
  sample->Fdate_today2 = LocalTimeText(now);
  sample->Fcollege_university = "Northam College of Further Education";
  sample->Fnhs_certificate_no = "MAT 0042 1187";
  sample->Fnum_pers_receiving = "QQ 12 34 56 C";
  sample->Fhc2_certificate_num = "HC2 4417 0093";
  sample->Fnhs_certificate_num = "TEC 5521 0876";
  sample->Fhc3_certificate_num = "HC3 7730 2214";
  sample->Fsigning_name = "Margaret Whitfield";
  sample->Fsigning_relationship = "Mother";
  sample->Fsigning_name2 = "Margaret Whitfield";
  sample->Fsigning_relationship2 = "Mother";
  sample->FNombre = "Thomas";
  sample->FApellidos = "Whitfield";
  sample->FDireccion = "Riverside Dental Practice\r\n12 Mill Lane\r\nRiverside\r\nNortham NM4 7QT";
  FormData.clear();
  FormData.push_back(std::move(sample));
}

// The names are listed in the order of each method's parameters; Save's first one is spelled
// DeviceID, unlike the others.
rest::TServiceInfo TCLFormManagerService::Describe(std::shared_ptr<TCLFormManagerService> service) {
  using T = TCLFormManagerService;
  return rest::TServiceBinder("FormManager", std::move(service))
      .Bind<&T::Save>("Save", {"DeviceID", "PatientIdx", "formId", "FormData"})
      .Bind<&T::GetPDF>("GetPDF", {"DeviceId", "PatientIdx", "formId"})
      .Bind<&T::GetSignedPDF>("GetSignedPDF", {"DeviceId", "PatientIdx", "FormId"})
      .Bind<&T::GetFp17Spec>("GetFp17Spec", {"FormData"})
      .Info();
}

} // namespace scrivana
