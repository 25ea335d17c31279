/*
 * Wraps a parsed form-definition XML document and exposes its field elements as TFormField views.
 * TFormDefinition owns the document. Each TFormField holds a pugixml node of it and reads
 * attributes on demand, so fields must not outlive the definition they came from. TryLoad resolves
 * formId plus FileSuffix under a folder. It answers empty for an empty id, a path TryResolve
 * refuses, or a file that is not found.
 */
#include "forms/form_definition.h"

#include "forms/xml_node_helper.h"
#include "forms/xml_vocabulary.h"
#include "platform/fs/safe_path.h"
#include "platform/text/ascii_text.h"
#include "platform/xml/xml_document.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace scrivana {
namespace {

using text::EqualsIgnoreCase;

// Nodes are copied in set order, and the reserve avoids regrowth.
std::vector<TFormField> ToFields(const pugi::xpath_node_set& nodes) {
  std::vector<TFormField> fields;
  fields.reserve(nodes.size());
  for (const pugi::xpath_node& node : nodes)
    fields.emplace_back(node.node());
  return fields;
}

} // namespace

std::string_view TFormField::Name() const {
  // An absent attribute reads as empty text, since pugixml's value() gives "" for it.
  return FNode.attribute(formdef::AttrName).value();
}
std::string_view TFormField::Type() const {
  return FNode.attribute(formdef::AttrType).value();
}
std::string_view TFormField::Title() const {
  return FNode.attribute(formdef::AttrTitle).value();
}

TFormFieldType TFormField::FieldType() const {
  const std::string_view type = Type();
  if (EqualsIgnoreCase(type, formdef::TypeBoolean))
    return TFormFieldType::Boolean;
  // text, string and enum all count as Text. Comparisons ignore letter case, and any other type,
  // including none, is Unknown.
  if (EqualsIgnoreCase(type, formdef::TypeText) || EqualsIgnoreCase(type, formdef::TypeString) ||
      EqualsIgnoreCase(type, formdef::TypeEnum))
    return TFormFieldType::Text;
  if (EqualsIgnoreCase(type, formdef::TypeDateTime))
    return TFormFieldType::DateTime;
  if (EqualsIgnoreCase(type, formdef::TypeDouble))
    return TFormFieldType::Double;
  if (EqualsIgnoreCase(type, formdef::TypeShort))
    return TFormFieldType::Short;
  return TFormFieldType::Unknown;
}

int TFormField::Max() const {
  std::string_view text = FNode.attribute(formdef::AttrMax).value();
  // Surrounding whitespace is trimmed, then the rest must be wholly a positive int. " 25 " gives
  // 25, while "25px", "0", "-3", an empty value or a number too big for int give DefaultMax.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return formdef::DefaultMax;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0)
    return formdef::DefaultMax;
  return value;
}

bool TFormField::TriggerAlert() const {
  // The on value matches in any letter case.
  return EqualsIgnoreCase(FNode.attribute(formdef::AttrTriggerAlert).value(),
                          formdef::TriggerAlertOn);
}

bool TFormField::IsPatientField() const {
  // The prefix check is case-sensitive, unlike the type and name comparisons.
  return Name().starts_with(formdef::PatientFieldPrefix);
}

std::string_view TFormField::PatientPropertyName() const {
  if (!IsPatientField())
    return {};
  // This gives empty for a non-patient field, and also for a name that is only the prefix.
  return Name().substr(std::string_view(formdef::PatientFieldPrefix).size());
}

TFormDefinition TFormDefinition::LoadFromFile(const std::filesystem::path& file) {
  return TFormDefinition(xml::LoadFile(file));
}

TFormDefinition TFormDefinition::LoadFromText(std::string_view text) {
  return TFormDefinition(xml::LoadText(text, "form definition"));
}

std::optional<std::filesystem::path>
TFormDefinition::TryFileName(const std::filesystem::path& folder, std::string_view formId) {
  if (formId.empty())
    return std::nullopt;
  // Whatever TSafePath refuses for this folder gives empty rather than a path.
  return fs::TSafePath::TryResolve(folder, std::string(formId) + std::string(FileSuffix));
}

std::optional<TFormDefinition> TFormDefinition::TryLoad(const std::filesystem::path& folder,
                                                        std::string_view formId) {
  const std::optional<std::filesystem::path> file = TryFileName(folder, formId);
  if (!file)
    return std::nullopt;
  try {
    return LoadFromFile(*file);
  } catch (const xml::EXmlError& error) {
    // Only a missing file maps to empty; parse errors and other load failures propagate.
    if (error.Status() == pugi::status_file_not_found)
      return std::nullopt;
    throw;
  }
}

std::string_view TFormDefinition::Template() const {
  const pugi::xml_node form = FDocument.document_element();
  // The root element must be named exactly ElementForm, matched case-sensitively; otherwise there
  // is no template.
  if (std::string_view(form.name()) != formdef::ElementForm)
    return {};
  return form.attribute(formdef::AttrTemplate).value();
}

std::vector<TFormField> TFormDefinition::Fields() const {
  return ToFields(TXMLNodeHelper::SelectNodes(FDocument, formdef::FieldsPath));
}

std::vector<TFormField> TFormDefinition::PatientFields() const {
  return ToFields(TXMLNodeHelper::SelectNodes(FDocument, formdef::PatientFieldsPath));
}

std::optional<TFormField> TFormDefinition::FindField(std::string_view name) const {
  // Fields() runs the query again on each call, and the first name match, ignoring case, wins.
  for (const TFormField& field : Fields()) {
    if (EqualsIgnoreCase(field.Name(), name))
      return field;
  }
  return std::nullopt;
}

} // namespace scrivana
