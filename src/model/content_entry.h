#pragma once

#include "model/cp_content.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivana {

// One entry of a patient's Contents list: the content's kind (the type name of its docType), ":",
// its id, "=" and the descriptor's JSON opening with its "ClassName":
//
//   form:consent={"ClassName":"TCPContentForm","isBuiltIn":false,"docType":0,"id":"consent",...}
//   doctosign:lease={"ClassName":"TCPContentPDFToSign",...}
//
// Kinds and ids compare regardless of letter case. The reader views the text it was given, which
// must outlive it.
class TContentEntry {
public:
  // The entry that records content.
  static std::string Of(const TCPContent& content);
  // The name of the entry of a content of this kind and id: "form:consent".
  static std::string NameOf(TCPDocumentType kind, std::string_view id);

  explicit TContentEntry(std::string_view entry) : FEntry(entry) {}

  // The text before the first "=".
  std::string_view Name() const;
  // The text after the first "="; empty when there is none.
  std::string_view Value() const;
  // The kind named before the first ":" of the name; nothing for another name.
  std::optional<TCPDocumentType> Kind() const;
  // The text after the first ":" of the name; empty when there is none.
  std::string_view Id() const;
  // Whether the entry records the content of this kind and id.
  bool Is(TCPDocumentType kind, std::string_view id) const;

  // The value as a form: null when it does not read as an object of a registered class that is
  // a TCPContentForm. Never throws.
  std::unique_ptr<TCPContentForm> ReadForm() const noexcept;
  // The value's members read into a document to sign: null when the value is not a JSON object
  // or a member does not read. "ClassName" is not checked.
  std::unique_ptr<TCPContentPDFToSign> ReadDocToSign() const;

private:
  std::string_view FEntry;
};

} // namespace scrivana
