#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana {

// An XMP packet, edited through paths of element names:
//   /x:xmpmeta/rdf:RDF/rdf:Description@orvenna:BSData
// "/" and the document element's qualified name, then child element names, the last optionally
// followed by "@" and an attribute name. A name "prefix:local" matches an element or attribute
// with that local name in the namespace the prefix has in scope where it is looked for; a name
// without a prefix matches the local name in any namespace. Each step takes the first match.
class TPDFMetaData {
public:
  // Parses packet text (UTF-8). Throws ESignatureDataError when it is not well-formed XML; text
  // without any element gives an empty document.
  explicit TPDFMetaData(std::string_view aXMPDoc);

  // The document as UTF-8 text, as parsed except for the changes made: blanks, line ends,
  // comments and the xpacket processing instructions are kept.
  std::string xml() const;

  bool Exists(std::string_view aPath) const;
  // The value of the attribute the path names, or the text of the element it names when that
  // holds no elements; "" when there is none.
  std::string GetAttributeValue(std::string_view aPath) const;
  // Sets the attribute the path names to value (or the text of the element it names, which must
  // hold no elements), creating the elements and the attribute that are missing (appended as
  // last children). A prefix that has no namespace in scope is bound to the
  // signature data namespace (SignatureDataNamespace), declared on the element that gets it.
  // Throws ESignatureDataError "Document is empty" for a document without an element, and when
  // the path's first name is not the document element's.
  void SetAttributeValue(std::string_view aPath, std::string_view value);

  // The packet used for a PDF without metadata: CR LF line breaks, tab indents, an rdf:RDF with a
  // Dublin Core description (dc:format "application/pdf", empty creator, description and title)
  // and an Adobe PDF description (empty pdf:Keywords, pdf:Producer naming this toolkit).
  static std::string DefaultPacket();

private:
  struct TName {
    std::string Prefix; // "" when the name has none
    std::string Local;
  };
  struct TPath {
    std::vector<std::string> Elements; // qualified names, the document element's first
    bool HasAttribute = false;         // the path ends in "@" and a name
    std::string Attribute;
  };
  // The element a path names, and its attribute when the path names one.
  struct TPathNode {
    pugi::xml_node Element;
    pugi::xml_attribute Attribute;
  };
  static TPath SplitPath(std::string_view aPath);
  static TName SplitName(std::string_view name);
  // Nothing (a null element) when any step finds nothing.
  TPathNode FindPathNode(const TPath& path) const;
  // Throws ESignatureDataError when nothing can be created.
  TPathNode CreatePathNode(const TPath& path);

  pugi::xml_document xmlDoc;
};

} // namespace scrivana
