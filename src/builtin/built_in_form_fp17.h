#pragma once

#include "builtin/built_in_form.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace scrivana {

// The FP17 family of built-in forms. The kinds differ only in Id and data class; the inheritance
// of the kinds is significant to their rendering, which tests which kind a form is.
class TBuiltInForm_FP17Base : public TBuiltInForm {
public:
  void AddBuiltInFormToContentXML(pugi::xml_node ContentsNode, const TCPContentForm& ContentForm,
                                  TRawValuePairs* InitialValues, const TSQLContentSession& Session,
                                  const TPatient& Patient, bool ChangeFilledToTrue) override;
  void FeedFrom(std::string_view JsonFormData, TFormDataExchange& FormExchange) override;
  // TdmReportFP17::CreatePDFReport with this form, in the locale RegisterFP17BuiltInForms fixed.
  void CreatePDF(const TCPBuiltInFormData& FormData, const std::filesystem::path& TemplatesFolder,
                 std::ostream& OutStream) override;
};

class TBuiltInForm_FP17 : public TBuiltInForm_FP17Base {
public:
  static std::string ClassId() { return "FP17"; }
  static TCPBuiltInFormDataClass ClassDataClass();
  std::string Id() const override { return ClassId(); }
  TCPBuiltInFormDataClass GetDataClass() const override { return ClassDataClass(); }
};

class TBuiltInForm_FP17W : public TBuiltInForm_FP17Base {
public:
  static std::string ClassId() { return "FP17W"; }
  static TCPBuiltInFormDataClass ClassDataClass();
  std::string Id() const override { return ClassId(); }
  TCPBuiltInFormDataClass GetDataClass() const override { return ClassDataClass(); }
};

class TBuiltInForm_FP17PR_EN_R6_0416 : public TBuiltInForm_FP17 {
public:
  static std::string ClassId() { return "FP17PR_EN_R6_0416"; }
  static TCPBuiltInFormDataClass ClassDataClass();
  std::string Id() const override { return ClassId(); }
  TCPBuiltInFormDataClass GetDataClass() const override { return ClassDataClass(); }
};

class TBuiltInForm_FP17PR_W_R2_0416 : public TBuiltInForm_FP17PR_EN_R6_0416 {
public:
  static std::string ClassId() { return "FP17PR_W_R2_0416"; }
  static TCPBuiltInFormDataClass ClassDataClass();
  std::string Id() const override { return ClassId(); }
  TCPBuiltInFormDataClass GetDataClass() const override { return ClassDataClass(); }
};

// Start-up registration of the FP17 family, after the TBuiltInFormsManager exists and before
// requests are served: the four data classes with the JSON class registry (so a posted object
// whose "ClassName" names one is read into it), then the four form kinds with the registry. Also
// fixes the decimal separator of amounts in raw pairs: the one of the locale the environment
// names (LC_ALL, LC_NUMERIC, LANG), and the locale of dates and amounts in FP17 PDFs: the Windows
// locale localeId (the service's "Locale" setting; 0 for the process's default locale).
// Single-threaded, like every start-up step.
void RegisterFP17BuiltInForms(std::int32_t localeId = 0);
// The locale of FP17 PDFs that RegisterFP17BuiltInForms fixed; 0 before.
std::int32_t FP17ReportLocaleId();

} // namespace scrivana
