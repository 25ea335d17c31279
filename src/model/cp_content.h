#pragma once

#include "model/signature.h"
#include "platform/json/published.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Content descriptors: what a patient must complete on the tablet.
namespace scrivana {

enum class TCPDocumentType { dtForm = 0, dtSign = 1 };

// "form" for dtForm, "doctosign" for dtSign.
std::string_view DocumentTypeName(TCPDocumentType type);
// The type whose name equals the text regardless of letter case; empty for any other text.
std::optional<TCPDocumentType> DocumentTypeOfName(std::string_view name);

class TCPContent : public json::TPersistent {
public:
  TCPDocumentType docType = TCPDocumentType::dtForm;
  std::string id;
  std::string displayName;
  std::string mediaType;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  // Copies the four members from another content; other sources throw json::EConvertError.
  void Assign(const json::TPersistent& source) override;
  // The type name of docType, ":" and id ("form:consent").
  std::string GetVariableName() const;
};

class TCPSignParameters : public json::TPersistent {
public:
  std::string template_; // published as "template", a C++ keyword

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
};

class TCPContentForm : public TCPContent {
public:
  bool isBuiltIn = false;
  // Absent until given; the writer leaves the member out while absent.
  std::unique_ptr<TCPSignParameters> signParams;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
  // Stores a copy of the given parameters.
  void SetSignParams(const TCPSignParameters& value);
};

class TCPContentPDFToSign : public TCPContent {
public:
  TSignaturesArray SignatureBoxes;
  bool Signed = false;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void Assign(const json::TPersistent& source) override;
};

// Common base of the form data objects posted to the form manager; no members.
class TCPFormData : public json::TPersistent {
public:
  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

} // namespace scrivana
