#pragma once

#include <cstddef>
#include <filesystem>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace scrivana::xml {

// A document that could not be read or written. The facts are fields; what() joins them as
// "origin:line:column: description" (line and column left out when unknown).
class EXmlError : public std::runtime_error {
public:
  EXmlError(std::string origin, std::size_t line, std::size_t column, std::string description,
            pugi::xml_parse_status status);

  const std::string& Origin() const { return FOrigin; } // the file, or what the text came from
  std::size_t Line() const { return FLine; }            // from 1; 0 when unknown
  std::size_t Column() const { return FColumn; }        // from 1; 0 when unknown
  const std::string& Description() const { return FDescription; }
  // pugi::status_file_not_found for a missing file, pugi::status_io_error for one that cannot be
  // read or written, the parser's status otherwise.
  pugi::xml_parse_status Status() const { return FStatus; }

private:
  std::string FOrigin;
  std::size_t FLine;
  std::size_t FColumn;
  std::string FDescription;
  pugi::xml_parse_status FStatus;
};

// Elements nested deeper than this are refused by every reader: code that walks a document
// recursively, and the indented text of ToText (which grows with the square of the depth), stay
// bounded. Real documents nest a handful of levels.
inline constexpr std::size_t MaxElementDepth = 256;

// The first element under node (node itself counts as level 1 when it is an element) that lies
// deeper than maxDepth levels, found without recursion; a null node when there is none.
pugi::xml_node FindElementDeeperThan(pugi::xml_node node, std::size_t maxDepth);

// Reads a whole document. Comments, processing instructions, the declaration and the doctype are
// kept, so that saving the document again loses nothing; entities other than the five predefined
// ones and character references are never expanded. The encoding comes from the byte order mark
// or the declaration, UTF-8 when neither says. Throws EXmlError for a missing or unreadable file,
// for text that is not well-formed XML with one document element and for elements nested deeper
// than MaxElementDepth (status pugi::status_internal_error, "Elements nested deeper than 256
// levels").
pugi::xml_document LoadFile(const std::filesystem::path& file);
// origin names the text in errors ("request body", a file name).
pugi::xml_document LoadText(std::string_view text, std::string_view origin = "text");

// The document as UTF-8 text, indented by two blanks, opening with <?xml version="1.0"
// encoding="UTF-8"?> (a declaration of the document gives its own version and standalone).
std::string ToText(const pugi::xml_document& document);
// Writes ToText(document) to a temporary file beside file and renames it over file, so a reader
// sees the old document or the new one, never a part. The folder must exist. Throws EXmlError
// with status pugi::status_io_error when the file cannot be written.
void SaveFile(const pugi::xml_document& document, const std::filesystem::path& file);

// Replaces every child of element with one CDATA section holding text.
void SetCData(pugi::xml_node element, std::string_view text);
// The text and CDATA children of element joined in order: a CDATA section holding "]]>" is
// written as two sections, and this gives the whole text back. As everywhere in XML, a CR LF or
// lone CR written into a document reads back as LF.
std::string CDataText(pugi::xml_node element);

} // namespace scrivana::xml
