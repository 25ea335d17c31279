// Libraries: forms
#include "forms/form_definition.h"
#include "platform/xml/xml_document.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace scrivana;

namespace {

// Lists the field names in order and aborts on any field that breaks a rule, so a reloaded
// definition can be compared field for field.
std::vector<std::string> Names(const TFormDefinition& definition) {
  std::vector<std::string> names;
  for (const TFormField& field : definition.Fields()) {
    names.emplace_back(field.Name());
    if (field.Max() <= 0)
      std::abort();
    // A patient field must have a patient property name and any other field must not; only a field
    // named exactly "Patient." is exempt.
    if (field.IsPatientField() != !field.PatientPropertyName().empty() &&
        field.Name() != "Patient.")
      std::abort();
    // These results are dropped: the getters run on fuzzed fields only to catch crashes.
    field.FieldType();
    field.TriggerAlert();
    field.Title();
    if (!definition.FindField(field.Name()))
      std::abort();
  }
  return names;
}

// What reading gives back for text put into a CDATA section: XML reads every line break as LF.
std::string AsRead(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CR and CRLF both become one LF, so "a\r\nb\rc" reads back as "a\nb\nc".
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const TFormDefinition definition = TFormDefinition::LoadFromText(text);
    const std::vector<std::string> names = Names(definition);
    // Patient fields are a subset of all fields, so there are never more of them.
    if (definition.PatientFields().size() > names.size())
      std::abort();
    definition.Template();
    // Saving and reading again keeps every field.
    const TFormDefinition again = TFormDefinition::LoadFromText(xml::ToText(definition.Document()));
    if (Names(again) != names)
      std::abort();
  } catch (const xml::EXmlError&) {
  }

  if (text.find('\0') == std::string_view::npos) {
    pugi::xml_document document;
    // Any text without a NUL, put into CDATA, must read back with only its line breaks changed, as
    // AsRead models.
    xml::SetCData(document.append_child("initial_values"), text);
    const pugi::xml_document reread = xml::LoadText(xml::ToText(document));
    if (xml::CDataText(reread.document_element()) != AsRead(text))
      std::abort();
  }
  return 0;
}
