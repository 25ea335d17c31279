/*
 * Implements the behaviour shared by the FP17 form kinds and their start-up registration.
 * Publication keeps a section of the contents XML whose initial values are raw name/value pairs;
 * each time, the provider and patient pairs are refreshed from the session and the patient, and
 * the other pairs are kept. FeedFrom turns a posted JSON pair object into a form data exchange.
 * CreatePDF hands the form to the FP17 report with the locale stored at registration, so
 * RegisterFP17BuiltInForms must run before any of them.
 */
#include "builtin/built_in_form_fp17.h"

#include "builtin/built_in_forms_manager.h"
#include "builtin/cp_fp17_form_data.h"
#include "builtin/dm_report_fp17.h"
#include "builtin/host_number_format.h"
#include "forms/xml_node_helper.h"
#include "forms/xml_vocabulary.h"
#include "model/model_registration.h"
#include "model/string_array_helpers.h"
#include "platform/json/ascii_text.h"
#include "platform/json/class_registry.h"
#include "platform/json/object_json.h"
#include "platform/locale/locale_format.h"
#include "platform/xml/xml_document.h"

#include <stdexcept>

namespace scrivana {

namespace {

constexpr std::string_view CrLf = "\r\n";

// The pairs refreshed from the session and the patient on every publication.
constexpr char PairProviderDetails[] = "provider_details";
constexpr char PairPatientForename[] = "patient_forename";
constexpr char PairPatientSurname[] = "patient_surname";
constexpr char PairPatientDob[] = "patient_dob";

// Links a patient detail field, named as TryGetFieldValue expects, to the pair that carries it.
struct TPatientPair {
  const char* Field; // of the patient's details
  const char* Pair;
};
constexpr TPatientPair PatientPairs[] = {
    {"FirstName", PairPatientForename},
    {"LastName", PairPatientSurname},
    {"DOB", PairPatientDob},
};

// Four parts separated by CR LF, in this order: provider, practice name, the address entries
// joined by ToString with CR LF, and NHS location.
std::string ProviderDetailsText(const TDentalServiceProviderDetails& site) {
  std::string text = site.Provider;
  text += CrLf;
  text += site.PracticeName;
  text += CrLf;
  text += TStringDynArrayHelper::ToString(site.PracticeAddress, CrLf);
  text += CrLf;
  text += site.NHSLocation;
  return text;
}

// The pairs stored in the section, without those that are refreshed. When the stored text is not
// a complete pair object, the pairs read before the fault are kept all the same.
TRawValuePairs StoredPairs(pugi::xml_node values) {
  TRawValuePairs pairs;
  const std::string text = xml::CDataText(values);
  bool valid = false;
  TPairDynArraySerializer::Reader(pairs, text, 0, valid);
  TRawValuePairs kept;
  for (const auto& [name, value] : pairs.Pairs()) {
    // Names match ignoring letter case, so a stored "Patient_Forename" is dropped as well, and the
    // fresh pair added later is the only one of that name.
    const bool refreshed = json::EqualsIgnoreCase(name, PairPatientForename) ||
                           json::EqualsIgnoreCase(name, PairPatientSurname) ||
                           json::EqualsIgnoreCase(name, PairPatientDob) ||
                           json::EqualsIgnoreCase(name, PairProviderDetails);
    if (!refreshed)
      kept.Append(name, value);
  }
  return kept;
}

// Reuses an existing attribute rather than appending a second one, so each publication leaves a
// single type and a single filled attribute.
void SetAttribute(pugi::xml_node node, const char* name, const char* value) {
  pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute)
    attribute = node.append_attribute(name);
  attribute.set_value(value);
}

} // namespace

void TBuiltInForm_FP17Base::AddBuiltInFormToContentXML(
    pugi::xml_node ContentsNode, const TCPContentForm& ContentForm, TRawValuePairs* InitialValues,
    const TSQLContentSession& Session, const TPatient& Patient, bool ChangeFilledToTrue) {
  if (!ContentsNode)
    throw std::invalid_argument("no contents element to add the built-in form " + Id() + " to");
  // The section type is the lower-cased Id, e.g. "FP17W" gives "fp17w". The section of that type
  // is found again on later publications, so it is updated in place.
  const std::string type = json::ToLowerAscii(Id());
  pugi::xml_node section =
      TXMLNodeHelper::GetOrCreateNode(ContentsNode, contentsxml::SectionByTypePath,
                                      contentsxml::ElementSection, {{contentsxml::VarType, type}});
  SetAttribute(section, contentsxml::AttrType, type.c_str());
  if (ChangeFilledToTrue)
    SetAttribute(section, contentsxml::AttrFilled, contentsxml::ValueTrue);

  pugi::xml_node desc =
      TXMLNodeHelper::GetOrCreateNode(section, contentsxml::ElementDesc, contentsxml::ElementDesc);
  // Clears every child so that the display name replaces the old text instead of being added to
  // it.
  while (desc.first_child())
    desc.remove_child(desc.first_child());
  desc.append_child(pugi::node_pcdata).set_value(ContentForm.displayName.c_str());

  pugi::xml_node values = TXMLNodeHelper::GetOrCreateNode(
      section, contentsxml::ElementInitialValues, contentsxml::ElementInitialValues);
  TRawValuePairs stored;
  // When the caller passes InitialValues, the stored XML pairs are not read and the caller's list
  // is changed in place. Otherwise the stored pairs, without the refreshed ones, become the
  // working list.
  if (!InitialValues)
    stored = StoredPairs(values);
  TRawValuePairs& working = InitialValues ? *InitialValues : stored;

  // A session with no site details still writes provider_details, built from empty details.
  const TDentalServiceProviderDetails emptySite;
  working.AddValuePair(PairProviderDetails,
                       ProviderDetailsText(Session.SiteDetails ? *Session.SiteDetails : emptySite));
  for (const TPatientPair& patientPair : PatientPairs) {
    std::string value;
    // A field that the patient cannot supply adds no pair: on the stored path its pair is then
    // absent, and in a caller's list any earlier value stays.
    if (Patient.TryGetFieldValue(patientPair.Field, value))
      working.AddValuePair(patientPair.Pair, value);
  }
  xml::SetCData(values, TPairDynArraySerializer::Writer(working));
}

void TBuiltInForm_FP17Base::FeedFrom(std::string_view JsonFormData,
                                     TFormDataExchange& FormExchange) {
  const json::TJson document = json::ParseText(JsonFormData);
  // Text that is not JSON, JSON that does not read as a registered class, and an object of another
  // class all return before FormExchange is touched.
  if (document.is_discarded())
    return;
  std::unique_ptr<json::TPersistent> object;
  try {
    object = json::ReadNewObject(document);
  } catch (const json::EJsonReadError&) {
    return;
  }
  const auto* pairs = dynamic_cast<const TRawValuePairs*>(object.get());
  if (!pairs)
    return;
  FormExchange.Name = Id();
  for (const auto& [name, value] : pairs->Pairs())
    FormExchange.Data.AddValuePair(name, value);
}

void TBuiltInForm_FP17Base::CreatePDF(const TCPBuiltInFormData& FormData,
                                      const std::filesystem::path& TemplatesFolder,
                                      std::ostream& OutStream) {
  TdmReportFP17::CreatePDFReport(*this, FormData, TemplatesFolder, OutStream, FP17ReportLocaleId());
}

TCPBuiltInFormDataClass TBuiltInForm_FP17::ClassDataClass() {
  return TCPEFixedFormData_FP17::StaticClassInfo();
}

TCPBuiltInFormDataClass TBuiltInForm_FP17W::ClassDataClass() {
  return TCPEFixedFormData_FP17W::StaticClassInfo();
}

TCPBuiltInFormDataClass TBuiltInForm_FP17PR_EN_R6_0416::ClassDataClass() {
  return TCPEFixedFormData_FP17PR_EN_R6_0416::StaticClassInfo();
}

TCPBuiltInFormDataClass TBuiltInForm_FP17PR_W_R2_0416::ClassDataClass() {
  return TCPEFixedFormData_FP17PR_W_R2_0416::StaticClassInfo();
}

namespace {
// Written only by RegisterFP17BuiltInForms during single-threaded start-up, and read afterwards.
std::int32_t ReportLocaleId = 0;
}

std::int32_t FP17ReportLocaleId() {
  return ReportLocaleId;
}

void RegisterFP17BuiltInForms(std::int32_t localeId) {
  // Locale 0 here, so the separator follows the environment's locale whatever localeId is.
  SetHostDecimalSeparator(locale::DecimalSeparator(0));
  ReportLocaleId = localeId;
  // FeedFrom reads its pairs through the class registry.
  RegisterModelClasses();
  // Registers the four data classes so that ReadNewObject can create them from a posted
  // "ClassName".
  for (const json::TClassInfo* info :
       {&TCPEFixedFormData_FP17::StaticClassInfo(), &TCPEFixedFormData_FP17W::StaticClassInfo(),
        &TCPEFixedFormData_FP17PR_EN_R6_0416::StaticClassInfo(),
        &TCPEFixedFormData_FP17PR_W_R2_0416::StaticClassInfo()})
    json::TClassRegistry::Register(*info);
  TBuiltInFormsManager::RegisterForm(TBuiltInFormClass::Of<TBuiltInForm_FP17>());
  TBuiltInFormsManager::RegisterForm(TBuiltInFormClass::Of<TBuiltInForm_FP17W>());
  TBuiltInFormsManager::RegisterForm(TBuiltInFormClass::Of<TBuiltInForm_FP17PR_EN_R6_0416>());
  TBuiltInFormsManager::RegisterForm(TBuiltInFormClass::Of<TBuiltInForm_FP17PR_W_R2_0416>());
}

} // namespace scrivana
