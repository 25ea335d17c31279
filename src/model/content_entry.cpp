/*
 * Builds and reads the entries of a patient's Contents list, each the text "kind:id=json". Of and
 * NameOf build an entry from a content's docType name, its id and the JSON that
 * json::WriteObjectText writes for it. A TContentEntry views an existing entry: it splits the text
 * at the first "=" into name and value, and then splits the name at its first ":" into kind and
 * id. Kind, Id and Is serve lookups by kind and id. ReadForm and ReadDocToSign turn the value back
 * into descriptor objects.
 */
#include "model/content_entry.h"

#include "platform/json/object_json.h"
#include "platform/text/ascii_text.h"

namespace scrivana {

std::string TContentEntry::Of(const TCPContent& content) {
  std::string entry = NameOf(content.docType, content.id);
  entry += '=';
  entry += json::WriteObjectText(content, true);
  return entry;
}

std::string TContentEntry::NameOf(TCPDocumentType kind, std::string_view id) {
  std::string name(DocumentTypeName(kind));
  name += ':';
  name += id;
  return name;
}

std::string_view TContentEntry::Name() const {
  // With no "=", find returns npos and substr(0, npos) gives the whole entry, so "form:consent" on
  // its own has the name "form:consent".
  return FEntry.substr(0, FEntry.find('='));
}

std::string_view TContentEntry::Value() const {
  const std::size_t equals = FEntry.find('=');
  return equals == std::string_view::npos ? std::string_view() : FEntry.substr(equals + 1);
}

std::optional<TCPDocumentType> TContentEntry::Kind() const {
  const std::string_view name = Name();
  // With no ":" in the name, the whole name is matched against the type names, so an entry named
  // just "form" has the kind dtForm.
  return DocumentTypeOfName(name.substr(0, name.find(':')));
}

std::string_view TContentEntry::Id() const {
  const std::string_view name = Name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
}

bool TContentEntry::Is(TCPDocumentType kind, std::string_view id) const {
  const std::string_view name = Name();
  const std::size_t colon = name.find(':');
  // Testing for the colon first is required. Without a colon, both substr calls give the whole
  // name, so an entry named "form" would match kind dtForm with id "form".
  return colon != std::string_view::npos &&
         text::EqualsIgnoreCase(name.substr(0, colon), DocumentTypeName(kind)) &&
         text::EqualsIgnoreCase(name.substr(colon + 1), id);
}

std::unique_ptr<TCPContentForm> TContentEntry::ReadForm() const noexcept {
  try {
    // A parse failure or a read failure comes out as an exception and ends in the null return
    // below. An object of another class is destroyed with its unique_ptr.
    std::unique_ptr<json::TPersistent> object = json::ReadNewObject(json::ParseText(Value()));
    if (auto* form = dynamic_cast<TCPContentForm*>(object.get())) {
      // The object is released before it is wrapped, so that only one unique_ptr owns it;
      // otherwise both pointers would delete it.
      object.release();
      return std::unique_ptr<TCPContentForm>(form);
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

std::unique_ptr<TCPContentPDFToSign> TContentEntry::ReadDocToSign() const {
  const json::TJson parsed = json::ParseText(Value());
  // Anything ParseText throws is not caught here; only a value that parses but is not an object
  // gives null.
  if (!parsed.is_object())
    return nullptr;
  auto document = std::make_unique<TCPContentPDFToSign>();
  try {
    // Members are read into a default-constructed document. A member that fails to read discards
    // the whole document, not just that member.
    json::ReadObject(parsed, *document);
  } catch (const json::EJsonReadError&) {
    return nullptr;
  }
  return document;
}

} // namespace scrivana
