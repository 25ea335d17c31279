#include "services/cl_form_manager_service.h"

#include "builtin/built_in_forms_manager.h"
#include "builtin/cp_fp17_form_data.h"
#include "model/model_errors.h"
#include "platform/dataset/data_set.h"
#include "platform/json/ascii_text.h"
#include "reports/generic_reporter.h"
#include "services/service_arguments.h"

#include <chrono>
#include <ctime>
#include <sstream>

namespace scrivana {

namespace {

constexpr char PdfAnswerHeader[] =
    "Content-Type: Application/PDF\r\nContent-Disposition: attachment; filename=\"formFP17.pdf\"";
constexpr std::string_view FormEntryPrefix = "form:";

bool HasFormEntry(const TPatient& patient, std::string_view formId) {
  for (const std::string& entry : patient.Contents) {
    const std::string_view name = ContentEntryName(entry);
    if (name.size() == FormEntryPrefix.size() + formId.size() &&
        json::EqualsIgnoreCase(name.substr(0, FormEntryPrefix.size()), FormEntryPrefix) &&
        json::EqualsIgnoreCase(name.substr(FormEntryPrefix.size()), formId))
      return true;
  }
  return false;
}

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = json::ToUpperAscii(c);
  return result;
}

// "yyyy-mm-dd hh:nn:ss" of the local time now.
std::string LocalTimeText(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

} // namespace

std::filesystem::path TCLFormManagerService::TemplatesFolder() const {
  return SessionMngr().Settings().ExchangeFolder / "FormTpls";
}

TSQLContentSession TCLFormManagerService::ReadBoundSession(std::string_view DeviceId,
                                                           TSQLDevice& device) {
  std::optional<TContentSessionManager::TLockedSession> locked = LockBoundSession(DeviceId, device);
  // A device bound to no session has an empty session: no patient at any index.
  if (!locked)
    throw InvalidPatientIndexException();
  return std::move(locked->Session);
}

void TCLFormManagerService::Save(std::string_view DeviceID, std::int32_t PatientIdx,
                                 std::string_view formId,
                                 const std::vector<std::unique_ptr<TCPFormData>>& FormData) {
  std::optional<TSQLDevice> device = FindDevice(DeviceID);
  if (!device)
    return;
  std::optional<TContentSessionManager::TLockedSession> locked =
      LockBoundSession(DeviceID, *device);
  if (!locked)
    throw InvalidPatientIndexException();
  TSQLContentSession& session = locked->Session;
  TPatient* patient = session.GetPatient(PatientIdx);
  if (!patient)
    throw InvalidPatientIndexException();
  if (FormData.size() != 1 || !FormData.front())
    throw EPlainError("Invalid form data.");
  const TCPFormData& posted = *FormData.front();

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
    TFormDataExchange* item = patient->GetForm(formId, true);
    item->Name = UpperAscii(formId);
    if (std::unique_ptr<TCPContentForm> content =
            SessionMngr().GetContentForm(session, PatientIdx, formId)) {
      TRawValuePairs pairs;
      if (data)
        data->ConvertToRawPairs(pairs);
      TRawValuePairs initialValues;
      for (const TRawValuePairs::TPair& pair : pairs.Pairs()) {
        initialValues.AddValuePair(pair.first, pair.second);
        item->Data.AddValuePair(pair.first, pair.second);
      }
      SessionMngr().AddContentForm(session, *patient, *content, &initialValues, true);
    }
  }
  if (!SessionMngr().Update(session))
    throw InvalidSessionException();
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
  const TFormDataExchange* item = patient->GetForm(formId, false);
  if (!item)
    throw EPlainError("Invalid form id");

  rest::TServiceCustomAnswer answer;
  std::unique_ptr<TBuiltInForm> builtIn;
  if (TBuiltInFormsManager::TryGetForm(formId, builtIn)) {
    std::unique_ptr<TCPBuiltInFormData> data = builtIn->CreateData();
    data->RevertFromRawPairs(item->Data);
    std::ostringstream pdf;
    builtIn->CreatePDF(*data, TemplatesFolder(), pdf);
    answer.Content = std::move(pdf).str();
  } else {
    std::unique_ptr<TCPContentForm> content =
        SessionMngr().GetContentForm(session, PatientIdx, formId);
    std::optional<TFormDefinition> definition;
    if (content)
      definition = SessionMngr().GetFormDefinitionXML(session, *content);
    TGenericReporter::CreatePDFReport(
        item, content.get(), definition ? &*definition : nullptr, session.SiteDetails.get(),
        patient->Details(), TemplatesFolder(), answer.Content, SessionMngr().Settings().LocaleId);
  }
  answer.Header = PdfAnswerHeader;
  return answer;
}

rest::TServiceCustomAnswer TCLFormManagerService::GetSignedPDF(std::string_view DeviceId,
                                                               std::int32_t PatientIdx,
                                                               std::string_view FormId) {
  std::optional<TSQLDevice> device = FindDevice(DeviceId);
  if (!device)
    return {};
  TSQLContentSession session = ReadBoundSession(DeviceId, *device);
  return SignedPDFAnswer(session, PatientIdx, FormId);
}

void TCLFormManagerService::GetFp17Spec(std::vector<std::unique_ptr<TCPFormData>>& FormData) {
  using namespace std::chrono;
  const std::time_t now = system_clock::to_time_t(system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  const json::TDateTime today =
      json::TDateTime::FromDate(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                static_cast<unsigned>(local.tm_mday));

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

rest::TServiceInfo TCLFormManagerService::Describe(std::shared_ptr<TCLFormManagerService> service) {
  using rest::TValueKind;
  const auto in = [](std::string name, TValueKind kind) {
    return rest::TParamInfo{std::move(name), rest::TParamDirection::In, kind};
  };
  const auto out = [](std::string name, TValueKind kind) {
    return rest::TParamInfo{std::move(name), rest::TParamDirection::Out, kind};
  };
  const auto text = [](const nlohmann::json& v) { return v.get<std::string>(); };
  rest::TServiceInfo info{"FormManager", {}};
  info.Methods.push_back(
      {"Save",
       {in("DeviceID", TValueKind::Text), in("PatientIdx", TValueKind::Integer),
        in("formId", TValueKind::Text), in("FormData", TValueKind::Array)},
       [service, text](const nlohmann::json& a) {
         // Objects of another class than a form's data reach Save as null, which refuses them
         // with the same answer as a wrong count.
         std::vector<std::unique_ptr<TCPFormData>> formData;
         for (const nlohmann::json& item : a[3]) {
           if (!item.is_object())
             throw rest::EArgumentError("FormData: every item must be an object");
           std::unique_ptr<json::TPersistent> object;
           try {
             object = json::ReadNewObject(json::TJson(item));
           } catch (const json::EJsonReadError& e) {
             throw rest::EArgumentError(std::string("FormData: ") + e.what());
           }
           auto* data = dynamic_cast<TCPFormData*>(object.get());
           if (data)
             object.release();
           formData.emplace_back(data);
         }
         service->Save(text(a[0]), a[1].get<std::int32_t>(), text(a[2]), formData);
         return Answer(nlohmann::json::array());
       }});
  info.Methods.push_back({"GetPDF",
                          {in("DeviceId", TValueKind::Text), in("PatientIdx", TValueKind::Integer),
                           in("formId", TValueKind::Text)},
                          [service, text](const nlohmann::json& a) {
                            rest::TCallResult result;
                            result.Custom =
                                service->GetPDF(text(a[0]), a[1].get<std::int32_t>(), text(a[2]));
                            return result;
                          }});
  info.Methods.push_back({"GetSignedPDF",
                          {in("DeviceId", TValueKind::Text), in("PatientIdx", TValueKind::Integer),
                           in("FormId", TValueKind::Text)},
                          [service, text](const nlohmann::json& a) {
                            rest::TCallResult result;
                            result.Custom = service->GetSignedPDF(
                                text(a[0]), a[1].get<std::int32_t>(), text(a[2]));
                            return result;
                          }});
  info.Methods.push_back(
      {"GetFp17Spec", {out("FormData", TValueKind::Array)}, [service](const nlohmann::json&) {
         std::vector<std::unique_ptr<TCPFormData>> formData;
         service->GetFp17Spec(formData);
         std::string items;
         for (const std::unique_ptr<TCPFormData>& item : formData)
           items += (items.empty() ? "" : ",") + json::WriteObjectText(*item, true);
         return AnswerText("[" + items + "]");
       }});
  return info;
}

} // namespace scrivana
