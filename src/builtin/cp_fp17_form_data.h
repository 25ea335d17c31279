#pragma once

#include "builtin/cp_built_in_form_data.h"
#include "platform/json/date_time.h"
#include "platform/json/published.h"

#include <cstdint>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <string_view>

// The data of the FP17 family of built-in forms. Each class publishes its values under the
// property names clients post; the raw pair and XML element names of the added values are the
// lower-case forms. A new object holds 0, false, empty texts and dates, and an amount of 0.
namespace scrivana {

class TCPBuiltInFormData_FP17Base : public TCPBuiltInFormData {
public:
  std::int32_t Fethnic_group = 0;
  bool Funder_18_years = false;
  bool Fi_am_18_years = false;
  std::string Fcollege_university;
  bool Fpregnant = false;
  std::string Fnhs_certificate_no;
  bool Fhad_baby = false;
  json::TDateTime Fdate_baby_born;
  bool Fcurrently_prison = false;
  bool Fincome_support = false;
  bool Fincome_jobseeker = false;
  bool Fpension_credit = false;
  std::string Fpers_receiving_benef;
  json::TDateTime Fbirth_pers_receiving;
  std::string Fnum_pers_receiving;
  bool Fhc2_certificate = false;
  std::string Fhc2_certificate_num;
  bool Fnhs_certificate = false;
  std::string Fnhs_certificate_num;
  bool Fhc3_certificate = false;
  json::TCurrency Fhave_to_pay;
  std::string Fhc3_certificate_num;
  std::string Fdate_today;
  std::string Fdate_today2;
  std::string Fsigning_name;
  std::string Fsigning_relationship;
  std::string Fsigning_name2;
  std::string Fsigning_relationship2;
  std::string FNombre;
  std::string FApellidos;
  std::string FDireccion;
  json::TDateTime FFecNacim;
  json::TDateTime FFecAlta;
  std::string FpatDetailsSignDate;
  std::string FpayExemptSignDate;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // Copies the common values from another FP17 data object; any other source changes nothing.
  void Assign(const json::TPersistent& source) override;
  void SetRawValue(std::string_view Name, std::string_view Value) override;
  void ConvertToRawPairs(TRawValuePairs& Dest) const override;

  // Writes a new UTF-8 document with the root element "XML" filled by FillXML to fileName.
  // Throws xml::EXmlError when the file cannot be written.
  virtual void SaveToXML(const std::filesystem::path& fileName) const;
  // Appends one element per value below rootNode, named after its pair name; dates in ISO 8601
  // form, amounts in the host number format.
  virtual void FillXML(pugi::xml_node rootNode) const;
};

class TCPEFixedFormData_FP17 : public TCPBuiltInFormData_FP17Base {
public:
  bool Fincome_allowance = false;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
  void SetRawValue(std::string_view Name, std::string_view Value) override;
  void ConvertToRawPairs(TRawValuePairs& Dest) const override;
  void FillXML(pugi::xml_node rootNode) const override;
};

class TCPEFixedFormData_FP17W : public TCPBuiltInFormData_FP17Base {
public:
  std::string Fedt_claim_reference_number;
  json::TDateTime Fcompletion_date;
  bool Fexemption_under25_over60 = false;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
  void SetRawValue(std::string_view Name, std::string_view Value) override;
  void ConvertToRawPairs(TRawValuePairs& Dest) const override;
  void FillXML(pugi::xml_node rootNode) const override;
};

// Not related to TCPEFixedFormData_FP17W: its claim reference and completion date are its own.
class TCPEFixedFormData_FP17PR_EN_R6_0416 : public TCPEFixedFormData_FP17 {
public:
  std::string Fedt_claim_reference_number;
  json::TDateTime Fcompletion_date;
  bool Funiversal_credit = false;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
  void SetRawValue(std::string_view Name, std::string_view Value) override;
  void ConvertToRawPairs(TRawValuePairs& Dest) const override;
  void FillXML(pugi::xml_node rootNode) const override;
};

class TCPEFixedFormData_FP17PR_W_R2_0416 : public TCPEFixedFormData_FP17PR_EN_R6_0416 {
public:
  bool Fexemption_under25_over60 = false;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
  void SetRawValue(std::string_view Name, std::string_view Value) override;
  void ConvertToRawPairs(TRawValuePairs& Dest) const override;
  void FillXML(pugi::xml_node rootNode) const override;
};

} // namespace scrivana
