/*
 * Defines the FP17 data classes by means of per-class field tables. Each entry holds two names and
 * a member pointer, and every operation walks a table: raw value setting, pair listing, copying,
 * XML output and the published properties. TCPBuiltInFormData_FP17Base holds the common fields.
 * FP17 and FP17W add to it, FP17PR_EN_R6_0416 extends FP17, and FP17PR_W_R2_0416 extends
 * FP17PR_EN_R6_0416. A derived class looks a name up in its own table before its base's, while
 * pair lists and XML put the base's fields first.
 */
#include "builtin/cp_fp17_form_data.h"

#include "builtin/detail/raw_fields.h"
#include "platform/xml/xml_document.h"

namespace scrivana {

namespace {

using builtin_detail::TRawFieldTable;

// The single element under the declaration that SaveToXML writes, which FillXML then fills.
constexpr char XmlRootElement[] = "XML";

// A function-local static, built on the first call; C++ makes that initialisation happen once even
// under concurrent first calls.
const TRawFieldTable<TCPBuiltInFormData_FP17Base>& CommonFields() {
  using T = TCPBuiltInFormData_FP17Base;
  // The fields of every FP17 kind, including entries under the names patient_forename,
  // patient_surname, provider_details and patient_dob that publication refreshes in the stored
  // pairs.
  static const TRawFieldTable<T> table{
      {
          {"ethnic_group", "ethnic_group", &T::Fethnic_group},
          {"under_18", "under_18", &T::Funder_18_years},
          {"ft_edu_18", "ft_edu_18", &T::Fi_am_18_years},
          {"college_university", "college_university", &T::Fcollege_university},
          {"pregnant", "pregnant", &T::Fpregnant},
          {"MatEx_card_n", "MatEx_card_n", &T::Fnhs_certificate_no},
          {"had_baby_last_12_mo", "had_baby_last_12_mo", &T::Fhad_baby},
          {"date_baby_born_due", "date_baby_born_due", &T::Fdate_baby_born},
          {"currently_prison", "currently_prison", &T::Fcurrently_prison},
          {"income_support", "income_support", &T::Fincome_support},
          {"income_jobseeker", "income_jobseeker", &T::Fincome_jobseeker},
          {"pension_credit", "pension_credit", &T::Fpension_credit},
          {"pers_receiving_benef", "pers_receiving_benef", &T::Fpers_receiving_benef},
          {"dob_pers_receiving", "dob_pers_receiving", &T::Fbirth_pers_receiving},
          {"nin_pers_receiving", "nin_pers_receiving", &T::Fnum_pers_receiving},
          {"hc2_certificate", "hc2_certificate", &T::Fhc2_certificate},
          {"hc2_certificate_num", "hc2_certificate_num", &T::Fhc2_certificate_num},
          {"nhs_tax_excempt_cert", "nhs_tax_excempt_cert", &T::Fnhs_certificate},
          {"nhs_tax_excempt_cert_num", "nhs_tax_excempt_cert_num", &T::Fnhs_certificate_num},
          {"hc3_certificate", "hc3_certificate", &T::Fhc3_certificate},
          {"hc3_patient_fee", "hc3_patient_fee", &T::Fhave_to_pay},
          {"hc3_certificate_num", "hc3_certificate_num", &T::Fhc3_certificate_num},
          {"filling_date", "filling_date", &T::Fdate_today},
          {"filling_date2", "filling_date2", &T::Fdate_today2, false},
          {"alt_signer_name", "alt_signer_name", &T::Fsigning_name},
          {"alt_signer_relship", "alt_signer_relship", &T::Fsigning_relationship},
          {"alt_signer_name2", "alt_signer_name2", &T::Fsigning_name2},
          {"alt_signer_relship2", "alt_signer_relship2", &T::Fsigning_relationship2},
          {"patient_forename", "patient_forename", &T::FNombre},
          {"patient_surname", "patient_surname", &T::FApellidos},
          {"provider_details", "provider_details", &T::FDireccion},
          {"patient_dob", "patient_dob", &T::FFecNacim},
          {"acceptance_date", "acceptance_date", &T::FFecAlta},
          {"patDetailsSignDate", "patDetailsSignDate", &T::FpatDetailsSignDate, false},
          {"payExemptSignDate", "payExemptSignDate", &T::FpayExemptSignDate, false},
      },
      {}};
  return table;
}

// Only FP17 and the two PR kinds derived from it have this field; FP17W does not, since it derives
// from the common base directly.
const TRawFieldTable<TCPEFixedFormData_FP17>& FP17Fields() {
  using T = TCPEFixedFormData_FP17;
  static const TRawFieldTable<T> table{
      {
          {"income_employ_support_allowance", "income_employ_support_allowance",
           &T::Fincome_allowance},
      },
      {}};
  return table;
}

const TRawFieldTable<TCPEFixedFormData_FP17W>& FP17WFields() {
  using T = TCPEFixedFormData_FP17W;
  // In each entry the first name has capitals and the second is all lower case. The trailing list
  // holds the three lower-case names in another order.
  static const TRawFieldTable<T> table{
      {
          {"EDT_claim_reference_number", "edt_claim_reference_number",
           &T::Fedt_claim_reference_number},
          {"Completion_date", "completion_date", &T::Fcompletion_date},
          {"Exemption_under25_over60", "exemption_under25_over60", &T::Fexemption_under25_over60},
      },
      {"exemption_under25_over60", "edt_claim_reference_number", "completion_date"}};
  return table;
}

// Two entries match FP17W's. As a subclass of FP17, this kind also has the income allowance field
// and the common fields, but not FP17W's exemption field.
const TRawFieldTable<TCPEFixedFormData_FP17PR_EN_R6_0416>& FP17PR_ENFields() {
  using T = TCPEFixedFormData_FP17PR_EN_R6_0416;
  static const TRawFieldTable<T> table{
      {
          {"EDT_claim_reference_number", "edt_claim_reference_number",
           &T::Fedt_claim_reference_number},
          {"Completion_date", "completion_date", &T::Fcompletion_date},
          {"Universal_credit", "universal_credit", &T::Funiversal_credit},
      },
      {"universal_credit", "edt_claim_reference_number", "completion_date"}};
  return table;
}

// Adds FP17W's exemption field on top of everything FP17PR_EN_R6_0416 has: the common, FP17 and PR
// EN fields.
const TRawFieldTable<TCPEFixedFormData_FP17PR_W_R2_0416>& FP17PR_WFields() {
  using T = TCPEFixedFormData_FP17PR_W_R2_0416;
  static const TRawFieldTable<T> table{
      {
          {"Exemption_under25_over60", "exemption_under25_over60", &T::Fexemption_under25_over60},
      },
      {}};
  return table;
}

// The operations of a class that adds values to its base: its own values first where a name is
// looked up, after the base's where values are listed.
template <class T, class Base>
void SetRawValueOf(T& object, const TRawFieldTable<T>& table, std::string_view name,
                   std::string_view value) {
  // Only a name that SetRawField does not find in this table goes to the base. The qualified call
  // skips virtual dispatch; an unqualified call would come back to T's override and never end. For
  // example, a common field set on FP17PR_W_R2_0416 passes through FP17PR_EN_R6_0416 and FP17 to
  // reach TCPBuiltInFormData_FP17Base.
  if (!builtin_detail::SetRawField(object, table, name, value))
    object.Base::SetRawValue(name, value);
}

template <class T, class Base>
void ConvertToRawPairsOf(const T& object, const TRawFieldTable<T>& table, TRawValuePairs& dest) {
  // The base's pairs go in first, so a list runs from the common fields out to those of the most
  // derived class.
  object.Base::ConvertToRawPairs(dest);
  builtin_detail::AddRawPairs(object, table, dest);
}

template <class T, class Base>
void AssignOf(T& object, const TRawFieldTable<T>& table, const json::TPersistent& source) {
  // The base copies its part first. This class's own fields are copied only from a source of this
  // class or below; otherwise they keep their values.
  object.Base::Assign(source);
  if (const auto* same = dynamic_cast<const T*>(&source))
    builtin_detail::CopyFields(object, *same, table);
}

// XML elements keep the same base-first order as the pairs.
template <class T, class Base>
void FillXMLOf(const T& object, const TRawFieldTable<T>& table, pugi::xml_node rootNode) {
  object.Base::FillXML(rootNode);
  builtin_detail::AppendXmlElements(object, table, rootNode);
}

} // namespace

// TCPBuiltInFormData_FP17Base

const json::TClassInfo& TCPBuiltInFormData_FP17Base::StaticClassInfo() {
  // Each class info publishes only its own table's fields and names its base class's info as its
  // parent.
  static const json::TClassInfo info = json::ClassOf<TCPBuiltInFormData_FP17Base>(
      "TCPBuiltInFormData_FP17Base", &TCPBuiltInFormData::StaticClassInfo(),
      CommonFields().Published());
  return info;
}

void TCPBuiltInFormData_FP17Base::Assign(const json::TPersistent& source) {
  // A source that is not an FP17 data object changes no field.
  if (const auto* same = dynamic_cast<const TCPBuiltInFormData_FP17Base*>(&source))
    builtin_detail::CopyFields(*this, *same, CommonFields());
}

void TCPBuiltInFormData_FP17Base::SetRawValue(std::string_view Name, std::string_view Value) {
  // The end of every subclass's fallback chain; whether the name was found is not passed on, since
  // there is no further level.
  builtin_detail::SetRawField(*this, CommonFields(), Name, Value);
}

void TCPBuiltInFormData_FP17Base::ConvertToRawPairs(TRawValuePairs& Dest) const {
  builtin_detail::AddRawPairs(*this, CommonFields(), Dest);
}

// Builds a new document each time: an XML declaration, then the root element filled through the
// virtual FillXML, so a subclass's fields are written even though only this class defines
// SaveToXML.
void TCPBuiltInFormData_FP17Base::SaveToXML(const std::filesystem::path& fileName) const {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("utf-8");
  FillXML(document.append_child(XmlRootElement));
  xml::SaveFile(document, fileName);
}

void TCPBuiltInFormData_FP17Base::FillXML(pugi::xml_node rootNode) const {
  builtin_detail::AppendXmlElements(*this, CommonFields(), rootNode);
}

// TCPEFixedFormData_FP17

const json::TClassInfo& TCPEFixedFormData_FP17::StaticClassInfo() {
  static const json::TClassInfo info = json::ClassOf<TCPEFixedFormData_FP17>(
      "TCPEFixedFormData_FP17", &TCPBuiltInFormData_FP17Base::StaticClassInfo(),
      FP17Fields().Published());
  return info;
}

void TCPEFixedFormData_FP17::Assign(const json::TPersistent& source) {
  AssignOf<TCPEFixedFormData_FP17, TCPBuiltInFormData_FP17Base>(*this, FP17Fields(), source);
}

void TCPEFixedFormData_FP17::SetRawValue(std::string_view Name, std::string_view Value) {
  SetRawValueOf<TCPEFixedFormData_FP17, TCPBuiltInFormData_FP17Base>(*this, FP17Fields(), Name,
                                                                     Value);
}

void TCPEFixedFormData_FP17::ConvertToRawPairs(TRawValuePairs& Dest) const {
  ConvertToRawPairsOf<TCPEFixedFormData_FP17, TCPBuiltInFormData_FP17Base>(*this, FP17Fields(),
                                                                           Dest);
}

void TCPEFixedFormData_FP17::FillXML(pugi::xml_node rootNode) const {
  FillXMLOf<TCPEFixedFormData_FP17, TCPBuiltInFormData_FP17Base>(*this, FP17Fields(), rootNode);
}

// TCPEFixedFormData_FP17W

const json::TClassInfo& TCPEFixedFormData_FP17W::StaticClassInfo() {
  // The parent is the common base rather than FP17's info, which matches the class having no
  // income allowance field.
  static const json::TClassInfo info = json::ClassOf<TCPEFixedFormData_FP17W>(
      "TCPEFixedFormData_FP17W", &TCPBuiltInFormData_FP17Base::StaticClassInfo(),
      FP17WFields().Published());
  return info;
}

void TCPEFixedFormData_FP17W::Assign(const json::TPersistent& source) {
  AssignOf<TCPEFixedFormData_FP17W, TCPBuiltInFormData_FP17Base>(*this, FP17WFields(), source);
}

void TCPEFixedFormData_FP17W::SetRawValue(std::string_view Name, std::string_view Value) {
  SetRawValueOf<TCPEFixedFormData_FP17W, TCPBuiltInFormData_FP17Base>(*this, FP17WFields(), Name,
                                                                      Value);
}

void TCPEFixedFormData_FP17W::ConvertToRawPairs(TRawValuePairs& Dest) const {
  ConvertToRawPairsOf<TCPEFixedFormData_FP17W, TCPBuiltInFormData_FP17Base>(*this, FP17WFields(),
                                                                            Dest);
}

void TCPEFixedFormData_FP17W::FillXML(pugi::xml_node rootNode) const {
  FillXMLOf<TCPEFixedFormData_FP17W, TCPBuiltInFormData_FP17Base>(*this, FP17WFields(), rootNode);
}

// TCPEFixedFormData_FP17PR_EN_R6_0416

const json::TClassInfo& TCPEFixedFormData_FP17PR_EN_R6_0416::StaticClassInfo() {
  // The parent is FP17's info, so properties come from three tables: the common one, FP17's and
  // this one.
  static const json::TClassInfo info = json::ClassOf<TCPEFixedFormData_FP17PR_EN_R6_0416>(
      "TCPEFixedFormData_FP17PR_EN_R6_0416", &TCPEFixedFormData_FP17::StaticClassInfo(),
      FP17PR_ENFields().Published());
  return info;
}

void TCPEFixedFormData_FP17PR_EN_R6_0416::Assign(const json::TPersistent& source) {
  AssignOf<TCPEFixedFormData_FP17PR_EN_R6_0416, TCPEFixedFormData_FP17>(*this, FP17PR_ENFields(),
                                                                        source);
}

void TCPEFixedFormData_FP17PR_EN_R6_0416::SetRawValue(std::string_view Name,
                                                      std::string_view Value) {
  // A name in neither this table nor FP17's falls through to the common fields.
  SetRawValueOf<TCPEFixedFormData_FP17PR_EN_R6_0416, TCPEFixedFormData_FP17>(
      *this, FP17PR_ENFields(), Name, Value);
}

void TCPEFixedFormData_FP17PR_EN_R6_0416::ConvertToRawPairs(TRawValuePairs& Dest) const {
  ConvertToRawPairsOf<TCPEFixedFormData_FP17PR_EN_R6_0416, TCPEFixedFormData_FP17>(
      *this, FP17PR_ENFields(), Dest);
}

void TCPEFixedFormData_FP17PR_EN_R6_0416::FillXML(pugi::xml_node rootNode) const {
  FillXMLOf<TCPEFixedFormData_FP17PR_EN_R6_0416, TCPEFixedFormData_FP17>(*this, FP17PR_ENFields(),
                                                                         rootNode);
}

// TCPEFixedFormData_FP17PR_W_R2_0416

const json::TClassInfo& TCPEFixedFormData_FP17PR_W_R2_0416::StaticClassInfo() {
  // The parent is FP17PR_EN_R6_0416's info, which makes four levels of tables below
  // TCPBuiltInFormData.
  static const json::TClassInfo info = json::ClassOf<TCPEFixedFormData_FP17PR_W_R2_0416>(
      "TCPEFixedFormData_FP17PR_W_R2_0416", &TCPEFixedFormData_FP17PR_EN_R6_0416::StaticClassInfo(),
      FP17PR_WFields().Published());
  return info;
}

void TCPEFixedFormData_FP17PR_W_R2_0416::Assign(const json::TPersistent& source) {
  // Copies all three levels below it before its own exemption field, and that field only from a
  // source of this class.
  AssignOf<TCPEFixedFormData_FP17PR_W_R2_0416, TCPEFixedFormData_FP17PR_EN_R6_0416>(
      *this, FP17PR_WFields(), source);
}

void TCPEFixedFormData_FP17PR_W_R2_0416::SetRawValue(std::string_view Name,
                                                     std::string_view Value) {
  SetRawValueOf<TCPEFixedFormData_FP17PR_W_R2_0416, TCPEFixedFormData_FP17PR_EN_R6_0416>(
      *this, FP17PR_WFields(), Name, Value);
}

void TCPEFixedFormData_FP17PR_W_R2_0416::ConvertToRawPairs(TRawValuePairs& Dest) const {
  ConvertToRawPairsOf<TCPEFixedFormData_FP17PR_W_R2_0416, TCPEFixedFormData_FP17PR_EN_R6_0416>(
      *this, FP17PR_WFields(), Dest);
}

void TCPEFixedFormData_FP17PR_W_R2_0416::FillXML(pugi::xml_node rootNode) const {
  FillXMLOf<TCPEFixedFormData_FP17PR_W_R2_0416, TCPEFixedFormData_FP17PR_EN_R6_0416>(
      *this, FP17PR_WFields(), rootNode);
}

} // namespace scrivana
