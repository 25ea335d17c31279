/*
 * Reads XML text into pugixml documents whose errors carry an origin name plus line and column,
 * and writes documents back as UTF-8 text with a declaration built here. LoadFile and LoadText
 * both go through Parse, which turns pugixml's byte offset into a line and column, refuses
 * elements deeper than MaxElementDepth using FindElementDeeperThan, and refuses a second top-level
 * element. ToText rebuilds the declaration and prints the other top-level nodes through
 * TStringWriter; SaveFile hands that text to an atomic write. SetCData and CDataText write and
 * read an element's text as character data.
 */
#include "platform/xml/xml_document.h"

#include "platform/fs/atomic_file.h"
#include "platform/fs/read_file.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace scrivana::xml {
namespace {

// Keeps the declaration, comments, processing instructions and doctype as nodes, so ToText can
// write back what was read.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

std::string ComposeMessage(const std::string& origin, std::size_t line, std::size_t column,
                           const std::string& description) {
  std::string message = origin;
  if (line > 0) {
    message += ':';
    message += std::to_string(line);
    message += ':';
    message += std::to_string(column);
  }
  message += ": ";
  message += description;
  return message;
}

// Line and column, from 1, of a byte offset into text.
std::pair<std::size_t, std::size_t> LineAndColumn(std::string_view text, std::ptrdiff_t at) {
  const std::size_t offset =
      std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(at, 0)), text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t lastBreak = before.rfind('\n');
  return {static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1,
          lastBreak == std::string_view::npos ? offset + 1 : offset - lastBreak};
}

pugi::xml_document Parse(std::string_view text, const std::string& origin) {
  pugi::xml_document document;
  const pugi::xml_parse_result result =
      document.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
  if (!result) {
    const auto [line, column] = LineAndColumn(text, result.offset);
    throw EXmlError(origin, line, column, result.description(), result.status);
  }
  // Checked from the document node, which counts as level 0, so the document element is level 1.
  if (const pugi::xml_node deep = FindElementDeeperThan(document, MaxElementDepth)) {
    const auto [line, column] = LineAndColumn(text, deep.offset_debug());
    throw EXmlError(origin, line, column,
                    "Elements nested deeper than " + std::to_string(MaxElementDepth) + " levels",
                    pugi::status_internal_error);
  }
  // pugixml accepts several elements at the top; a well-formed document has one.
  const pugi::xml_node second = document.document_element().next_sibling();
  for (pugi::xml_node node = second; node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) {
      const auto [line, column] = LineAndColumn(text, node.offset_debug());
      throw EXmlError(origin, line, column, "More than one document element",
                      pugi::status_no_document_element);
    }
  }
  return document;
}

// Appends pugixml's output to a string the caller owns, which must outlive the writer.
class TStringWriter : public pugi::xml_writer {
public:
  explicit TStringWriter(std::string& out) : FOut(out) {}
  void write(const void* data, std::size_t size) override {
    FOut.append(static_cast<const char*>(data), size);
  }

private:
  std::string& FOut;
};

} // namespace

// The base is built before the members, so ComposeMessage reads origin and description before they
// are moved away.
EXmlError::EXmlError(std::string origin, std::size_t line, std::size_t column,
                     std::string description, pugi::xml_parse_status status)
    : std::runtime_error(ComposeMessage(origin, line, column, description)),
      FOrigin(std::move(origin)), FLine(line), FColumn(column),
      FDescription(std::move(description)), FStatus(status) {}

pugi::xml_node FindElementDeeperThan(pugi::xml_node top, std::size_t maxDepth) {
  const auto firstElement = [](pugi::xml_node node) {
    while (node && node.type() != pugi::node_element)
      node = node.next_sibling();
    return node;
  };
  // Depth first in document order by the links each node keeps, so the walk takes no stack
  // however deep the document is. depth counts the elements from top down to node.
  pugi::xml_node node = top;
  // A top that is not an element, such as a document node, is level 0, so its element children are
  // level 1.
  std::size_t depth = top.type() == pugi::node_element ? 1 : 0;
  if (depth > maxDepth)
    return top;
  while (true) {
    // Descends to the first element child; nodes of other types are skipped and never counted as
    // levels.
    if (const pugi::xml_node child = firstElement(node.first_child())) {
      node = child;
      if (++depth > maxDepth)
        return node;
      continue;
    }
    // Nothing deeper here: take the next element sibling at the same depth, else climb one level;
    // reaching top again means no element was too deep. With maxDepth 2 and <a><b><c/></b></a> as
    // top, a is 1, b is 2 and c is returned at 3.
    while (true) {
      if (node == top)
        return {};
      if (const pugi::xml_node next = firstElement(node.next_sibling())) {
        node = next;
        break;
      }
      node = node.parent();
      --depth;
    }
  }
}

pugi::xml_document LoadFile(const std::filesystem::path& file) {
  std::string bytes;
  try {
    bytes = fs::ReadFile(file);
  } catch (const std::system_error& error) {
    // Only a missing file gets status_file_not_found; every other read error becomes
    // status_io_error. Line and column are 0, so the message reads "file: description".
    if (error.code() == std::errc::no_such_file_or_directory)
      throw EXmlError(file.string(), 0, 0, "File not found", pugi::status_file_not_found);
    throw EXmlError(file.string(), 0, 0, "File could not be read", pugi::status_io_error);
  }
  return Parse(bytes, file.string());
}

pugi::xml_document LoadText(std::string_view text, std::string_view origin) {
  return Parse(text, std::string(origin));
}

std::string ToText(const pugi::xml_document& document) {
  // The text is always UTF-8, so the declaration is written here: a loaded document may declare
  // another encoding. Its version and standalone are kept when they are well-formed.
  std::string_view version = "1.0", standalone;
  for (pugi::xml_node child : document.children()) {
    if (child.type() != pugi::node_declaration)
      continue;
    const std::string_view declared = child.attribute("version").value();
    // "1.1" is kept, while "1.", "2.0" and "1.0a" fall back to "1.0". With several declarations,
    // the last valid value wins.
    if (declared.size() > 2 && declared.starts_with("1.") &&
        declared.find_first_not_of("0123456789", 2) == std::string_view::npos)
      version = declared;
    const std::string_view alone = child.attribute("standalone").value();
    if (alone == "yes" || alone == "no")
      standalone = alone;
  }
  std::string out = "<?xml version=\"";
  out.append(version).append("\" encoding=\"UTF-8\"");
  if (!standalone.empty())
    out.append(" standalone=\"").append(standalone).append("\"");
  out += "?>\n";

  TStringWriter writer(out);
  // The document's own declaration nodes are skipped because the one built above replaces them;
  // every other top-level node is printed with two-blank indentation.
  for (pugi::xml_node child : document.children()) {
    if (child.type() != pugi::node_declaration)
      child.print(writer, "  ", pugi::format_default, pugi::encoding_utf8);
  }
  return out;
}

void SaveFile(const pugi::xml_document& document, const std::filesystem::path& file) {
  try {
    fs::WriteFileAtomically(file, ToText(document));
  } catch (const std::system_error& error) {
    // Only std::system_error from the write is translated, and its message becomes the
    // description.
    throw EXmlError(file.string(), 0, 0, error.what(), pugi::status_io_error);
  }
}

void SetCData(pugi::xml_node element, std::string_view text) {
  // Attributes of element stay; only its child nodes, nested elements included, are removed.
  while (pugi::xml_node child = element.first_child())
    element.remove_child(child);
  element.append_child(pugi::node_cdata).set_value(text.data(), text.size());
}

std::string CDataText(pugi::xml_node element) {
  std::string text;
  // Only direct children count, so text inside nested elements is left out, and so are comments.
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_cdata || child.type() == pugi::node_pcdata)
      text += child.value();
  }
  return text;
}

} // namespace scrivana::xml
