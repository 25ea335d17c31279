#pragma once

#include "model/cp_content.h"
#include "model/form_data_exchange.h"
#include "model/patient_details.h"
#include "platform/json/published.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana {

// One patient of a session: typed details, the contents attached, the form data received.
class TPatient : public json::TPersistent {
public:
  std::int64_t Session = 0; // store ID of the owning session
  std::uint32_t Order = 0;  // index at creation; names the patient's folders
  // One entry per content, read and written with TContentEntry (model/content_entry.h):
  // "form:<id>=<descriptor JSON>" or "doctosign:<id>=<descriptor JSON>".
  std::vector<std::string> Contents;
  TFormDataCollection Forms;

  TPatient() = default;
  TPatient(TPatient&&) noexcept = default;
  TPatient& operator=(TPatient&&) noexcept = default;

  static const json::TClassInfo& StaticClassInfo();
  const json::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  // A deep copy of another patient.
  void Assign(const json::TPersistent& source) override;

  // Null for a patient whose DetailsStr named no registered class.
  TPatientDetails* Details() { return FDetails.get(); }
  const TPatientDetails* Details() const { return FDetails.get(); }
  // The details become a new object of the value's own class holding its values.
  void SetDetails(const TPatientDetails& value);

  // The details' JSON with "ClassName" first. A patient without details gives back the text it
  // was last given, so nothing is lost when such a patient is written back.
  std::string DetailsStr() const;
  // Without details, the class named by the text's first member makes them; details are then
  // filled from the text (member names regardless of letter case). A text that does not parse
  // or names no registered class leaves the patient without details. Never throws for bad text.
  void SetDetailsStr(std::string_view text);

  // A new details object of the class named by the first member of the JSON object, or null.
  static std::unique_ptr<TPatientDetails> ResolvePatientDetailsClass(std::string_view json);

  // Sets the entry named Name (letter case ignored) to Value; the entry always ends up last.
  void AddValue(std::string_view Name, std::string_view Value);
  // Records the content: AddValue with its entry name and its JSON with the class name first.
  void AddContent(const TCPContent& Content);

  // Reads one detail by field name: a published property name, or an array property name, "."
  // and an element number from 1 ("homeAddress.2"). Names ignore letter case.
  bool TryGetFieldValue(std::string_view fieldName, std::string& value) const;
  // Writes one detail by field name (grammar as above; an array grows through its published
  // resize method). Dates follow the date rule. Throws EPlainError "<fieldName> , <value>" when
  // the value cannot be stored; values set before stay.
  bool TrySetFieldValue(std::string_view fieldName, std::string_view value);

  // The first item whose Name equals FormId ignoring ASCII letter case; with CreateNew a new
  // item is appended when there is none; otherwise null.
  TFormDataExchange* GetForm(std::string_view FormId, bool CreateNew);

  // Whether a content has this id (letter case ignored), and of which kind.
  bool HasContentId(std::string_view ContentId, TCPDocumentType& contentKind) const;
  // False only when the id is taken by a content of the other kind.
  bool CanUseContentIdWithContentType(std::string_view ContentId,
                                      TCPDocumentType contentKind) const;
  // The descriptor stored under "doctosign:<id>" (letter case ignored), or null when there is
  // no such entry or it does not read as a descriptor.
  std::unique_ptr<TCPContentPDFToSign> GetContentDocToSign(std::string_view DocToSignId) const;
  // The form stored under "form:<id>" (letter case ignored), or null when there is no such entry
  // or its value is not a TCPContentForm. Never throws.
  std::unique_ptr<TCPContentForm> GetContentForm(std::string_view FormId) const noexcept;

  // Element numbers above this are refused, so a posted field name cannot make an address of a
  // billion lines.
  static constexpr std::int64_t MaxElementNumber = 1000;

private:
  std::unique_ptr<TPatientDetails> FDetails;
  std::string FUnresolvedDetails;
};

} // namespace scrivana
