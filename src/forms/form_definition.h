#pragma once

#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

namespace scrivana {

enum class TFormFieldType { Boolean, Text, DateTime, Double, Short, Unknown };

// One <field> of a form definition; holds nothing but the node, which stays reachable.
class TFormField {
public:
  explicit TFormField(pugi::xml_node node) : FNode(node) {}
  pugi::xml_node Node() const { return FNode; }

  // The attributes as written; empty when absent.
  std::string_view Name() const;
  std::string_view Type() const;
  std::string_view Title() const;
  // The type, letter case ignored: "text", "string" and "enum" are all Text. Unknown for any
  // other value; data processing accepts such a field, report generation refuses it.
  TFormFieldType FieldType() const;
  // The report column width in characters: "max" as a positive decimal number, blanks around it
  // allowed; 256 when absent or anything else.
  int Max() const;
  // Whether triggerAlert is "true" in any letter case.
  bool TriggerAlert() const;
  // Whether the name starts with "Patient." (letter case counts).
  bool IsPatientField() const;
  // The name less "Patient.", the property of the patient's details it is bound to; empty for
  // other fields.
  std::string_view PatientPropertyName() const;

private:
  pugi::xml_node FNode;
};

// A loaded form definition document. Fields hand out nodes of the document: they are valid while
// the definition lives.
class TFormDefinition {
public:
  // A definition's file is named by its form id followed by this.
  static constexpr std::string_view FileSuffix = ".xml";

  // Throws xml::EXmlError when the file is missing, unreadable or not well-formed.
  static TFormDefinition LoadFromFile(const std::filesystem::path& file);
  static TFormDefinition LoadFromText(std::string_view text);

  // The file of definition formId in folder: the id followed by ".xml". Nothing when the id is
  // empty or would leave the folder ("..", rooted, NUL byte), so no id can name another file.
  static std::optional<std::filesystem::path> TryFileName(const std::filesystem::path& folder,
                                                          std::string_view formId);
  // The definition formId of folder; nothing when the id is refused by TryFileName or no such
  // file exists. Throws xml::EXmlError for a file that exists but cannot be read or parsed.
  static std::optional<TFormDefinition> TryLoad(const std::filesystem::path& folder,
                                                std::string_view formId);

  pugi::xml_document& Document() { return FDocument; }
  const pugi::xml_document& Document() const { return FDocument; }

  // The template attribute of the form element: the report template's file name; empty when
  // absent or when the document element is not a form.
  std::string_view Template() const;
  // Every field of "/form/tab/field", in document order. A document whose element is not "form"
  // has none; fields outside a tab directly under the form are not seen.
  std::vector<TFormField> Fields() const;
  // The fields whose name starts with "Patient.", in document order.
  std::vector<TFormField> PatientFields() const;
  // The first field whose name equals name, ASCII letter case ignored.
  std::optional<TFormField> FindField(std::string_view name) const;

private:
  explicit TFormDefinition(pugi::xml_document document) : FDocument(std::move(document)) {}

  pugi::xml_document FDocument;
};

} // namespace scrivana
