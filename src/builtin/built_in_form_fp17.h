#pragma once

#include "builtin/built_in_form.h"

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
// names (LC_ALL, LC_NUMERIC, LANG). Single-threaded, like every start-up step.
void RegisterFP17BuiltInForms();

} // namespace scrivana
