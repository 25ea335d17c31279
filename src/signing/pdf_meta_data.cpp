/*
 * Holds an XMP packet as a pugixml document and reads or writes single values in it, addressed by
 * slash paths whose last segment may end in "@attribute". SplitPath and SplitName cut a path into
 * qualified names, and FindPathNode walks them down from the document element. FindChild and
 * FindAttribute match names by local name and namespace URI, resolved through InScope.
 * SetAttributeValue looks a path up first and falls back to CreatePathNode, which appends what is
 * missing and declares any undeclared prefix as SignatureDataNamespace. The parse options keep the
 * blanks and line ends, so xml() writes the packet back unchanged apart from the edits.
 */
#include "signing/pdf_meta_data.h"

#include "signing/signature_data.h"
#include "signing/signing_errors.h"

#include <optional>
#include <sstream>

namespace scrivana {
namespace {

// Packets are read and written back byte for byte apart from the changes: blanks between
// elements and CR LF line ends stay.
constexpr unsigned ParseOptions =
    (pugi::parse_default | pugi::parse_pi | pugi::parse_comments | pugi::parse_declaration |
     pugi::parse_doctype | pugi::parse_ws_pcdata) &
    ~pugi::parse_eol;

// The xml prefix is bound without ever being declared, so InScope answers it from this constant
// instead of searching for an attribute.
constexpr std::string_view XmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Example: "dc:title" gives "title", and "title" stays "title".
std::string_view LocalName(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Returns an empty prefix when the name has no colon.
std::string_view PrefixOf(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

// Matches "xmlns" and "xmlns:dc" but not "xmlnsx"; FindAttribute skips these names so that a path
// never finds a declaration.
bool IsNamespaceDeclaration(std::string_view name) {
  return name == "xmlns" || name.substr(0, 6) == "xmlns:";
}

// The URI prefix ("" for the default namespace) has in scope at element; nullopt when it has
// none there.
std::optional<std::string> InScope(pugi::xml_node element, std::string_view prefix) {
  // Walks from element up through its ancestors, and the nearest declaration wins; the loop stops
  // at the document node because that node is not an element.
  if (prefix == "xml")
    return std::string(XmlNamespace);
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (pugi::xml_node node = element; node.type() == pugi::node_element; node = node.parent())
    if (pugi::xml_attribute declaration = node.attribute(attribute.c_str()))
      return std::string(declaration.value());
  return std::nullopt;
}

// A prefix a path uses but the document does not declare stands for the signature data
// namespace, as CreatePathNode declares it.
std::string PathNamespace(pugi::xml_node element, std::string_view prefix) {
  // Example: for "sig:x" with no xmlns:sig in scope, the path still matches what CreatePathNode
  // made, because both sides use SignatureDataNamespace.
  return InScope(element, prefix).value_or(std::string(SignatureDataNamespace));
}

std::string ElementNamespace(pugi::xml_node element) {
  // An element whose prefix is undeclared, or an unprefixed element with no default namespace,
  // gets "" here.
  return InScope(element, PrefixOf(element.name())).value_or("");
}

// Every byte from 0x80 up is accepted, so UTF-8 letters outside ASCII pass without any further
// check.
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsNameCharacter(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsNcName(std::string_view name) {
  if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0])))
    return false;
  for (char c : name)
    if (!IsNameCharacter(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// What a path creates must read back as namespaced XML and be found again by the same path: a
// local name with at most one prefix, neither of them a namespace declaration.
void CheckName(std::string_view name) {
  // Examples: "dc:title" passes; "a:b:c" fails because its local part "b:c" holds a colon;
  // "xmlns:x" and ":x" fail on their prefixes.
  const std::size_t colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? "" : name.substr(0, colon);
  const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  const bool valid = IsNcName(local) && local != "xmlns" &&
                     (colon == std::string_view::npos || (IsNcName(prefix) && prefix != "xmlns"));
  if (!valid)
    throw ESignatureDataError("\"" + std::string(name) + "\" cannot name an element or attribute");
}

} // namespace

TPDFMetaData::TPDFMetaData(std::string_view aXMPDoc) {
  // Read as a fragment so that the blanks between the nodes outside the root (the xpacket
  // instructions, padding) stay too; what a document may hold there is checked below.
  const pugi::xml_parse_result result = xmlDoc.load_buffer(
      aXMPDoc.data(), aXMPDoc.size(), ParseOptions | pugi::parse_fragment, pugi::encoding_auto);
  // The error carries pugixml's description and the byte offset at which parsing stopped.
  if (!result)
    throw ESignatureDataError(
        "The XMP metadata is not well-formed XML: " + std::string(result.description()) +
        " at offset " + std::to_string(result.offset));
  // A fragment parse accepts several top-level elements, so they are counted here and more than
  // one is refused below.
  int elements = 0;
  for (pugi::xml_node node : xmlDoc.children()) {
    if (node.type() == pugi::node_element)
      ++elements;
    const bool text = node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
    // Top-level text made only of blanks, such as packet padding, is allowed.
    if (text &&
        std::string_view(node.value()).find_first_not_of(" \t\r\n") != std::string_view::npos)
      throw ESignatureDataError("The XMP metadata is not well-formed XML: text outside the root");
  }
  // Text without any element reads as an empty document, which SetAttributeValue refuses.
  if (elements > 1)
    throw ESignatureDataError("The XMP metadata is not well-formed XML: more than one root");
}

std::string TPDFMetaData::xml() const {
  std::ostringstream text;
  // format_raw adds no indentation, so the blanks kept by the parse are the only layout written;
  // the output is UTF-8 whatever encoding was read.
  xmlDoc.save(text, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return text.str();
}

TPDFMetaData::TPath TPDFMetaData::SplitPath(std::string_view aPath) {
  TPath path;
  // A path that does not start with "/" gives an empty TPath; FindPathNode treats that as not
  // found and CreatePathNode refuses it.
  if (aPath.empty() || aPath[0] != '/')
    return path;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = aPath.find('/', start);
    std::string_view segment = aPath.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const bool last = slash == std::string_view::npos;
    // Example: "/a/b@c:d" gives the elements a and b and the attribute "c:d". An "@" in an earlier
    // segment only cuts that segment, and the text after it is dropped.
    const std::size_t at = segment.find('@');
    if (at != std::string_view::npos) {
      if (last) {
        path.HasAttribute = true;
        path.Attribute = segment.substr(at + 1);
      }
      segment = segment.substr(0, at);
    }
    path.Elements.emplace_back(segment);
    if (last)
      break;
    start = slash + 1;
  }
  return path;
}

TPDFMetaData::TName TPDFMetaData::SplitName(std::string_view name) {
  const std::size_t colon = name.find(':');
  // A name with no colon or with two or more colons stays whole as the local part, with an empty
  // prefix; CheckName refuses the two-colon case when it comes to creating it.
  if (colon == std::string_view::npos || name.find(':', colon + 1) != std::string_view::npos)
    return {"", std::string(name)};
  return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

namespace {

pugi::xml_node FindChild(pugi::xml_node parent, const std::string& prefix,
                         const std::string& local) {
  // The first matching child in document order is returned. A path name without a prefix matches
  // any namespace by local name alone.
  for (pugi::xml_node child : parent.children()) {
    if (child.type() != pugi::node_element || LocalName(child.name()) != local)
      continue;
    // Resolved at the child: XMP declares a prefix on the very element that uses it.
    if (prefix.empty() || ElementNamespace(child) == PathNamespace(child, prefix))
      return child;
  }
  return {};
}

pugi::xml_attribute FindAttribute(pugi::xml_node element, const std::string& prefix,
                                  const std::string& local) {
  // An unprefixed path attribute matches any attribute with that local name, prefixed or not. A
  // prefixed one matches only a prefixed attribute whose prefix resolves to the same URI at this
  // element.
  const std::string uri = prefix.empty() ? std::string() : PathNamespace(element, prefix);
  for (pugi::xml_attribute attribute : element.attributes()) {
    const std::string_view name = attribute.name();
    if (IsNamespaceDeclaration(name) || LocalName(name) != local)
      continue;
    if (prefix.empty())
      return attribute;
    // An attribute without a prefix is in no namespace.
    const std::string_view attributePrefix = PrefixOf(name);
    if (!attributePrefix.empty() && InScope(element, attributePrefix).value_or("") == uri)
      return attribute;
  }
  return {};
}

} // namespace

TPDFMetaData::TPathNode TPDFMetaData::FindPathNode(const TPath& path) const {
  pugi::xml_node element = xmlDoc.document_element();
  // The first segment must equal the document element's qualified name literally, because no
  // namespace resolution is done for the root.
  if (path.Elements.empty() || !element || path.Elements[0] != element.name())
    return {};
  // The walk stops at the first segment that has no matching child, and the result is then an
  // empty TPathNode.
  for (std::size_t i = 1; i < path.Elements.size() && element; ++i) {
    const TName name = SplitName(path.Elements[i]);
    element = FindChild(element, name.Prefix, name.Local);
  }
  if (!element)
    return {};
  if (!path.HasAttribute)
    return {element, {}};
  const TName name = SplitName(path.Attribute);
  pugi::xml_attribute attribute = FindAttribute(element, name.Prefix, name.Local);
  // When the attribute is missing, the whole result is empty even though the element exists, so
  // Exists and GetAttributeValue see no node.
  if (!attribute)
    return {};
  return {element, attribute};
}

TPDFMetaData::TPathNode TPDFMetaData::CreatePathNode(const TPath& path) {
  pugi::xml_node element = xmlDoc.document_element();
  // A packet of blanks or text alone parses to a document without an element and is refused here.
  if (!element)
    throw ESignatureDataError("Document is empty");
  if (path.Elements.empty() || path.Elements[0] != element.name())
    throw ESignatureDataError("The path does not start at the document element " +
                              std::string(element.name()));
  // Declares prefix on element when it has no namespace there yet.
  auto declare = [](pugi::xml_node node, const std::string& prefix) {
    // The declaration goes only where the prefix has no namespace in scope yet, so an existing
    // binding is kept even when it names another URI.
    if (!prefix.empty() && !InScope(node, prefix))
      node.append_attribute(("xmlns:" + prefix).c_str())
          .set_value(std::string(SignatureDataNamespace).c_str());
  };
  for (std::size_t i = 1; i < path.Elements.size(); ++i) {
    const TName name = SplitName(path.Elements[i]);
    pugi::xml_node child = FindChild(element, name.Prefix, name.Local);
    if (!child) {
      // Only names that have to be created are checked, so existing elements with unusual names
      // can still be found and walked through.
      CheckName(path.Elements[i]);
      // A new child goes after its existing siblings.
      child = element.append_child(path.Elements[i].c_str());
      declare(child, name.Prefix);
    }
    element = child;
  }
  if (!path.HasAttribute)
    return {element, {}};
  const TName name = SplitName(path.Attribute);
  pugi::xml_attribute attribute = FindAttribute(element, name.Prefix, name.Local);
  if (!attribute) {
    CheckName(path.Attribute);
    // The prefix is declared on the element itself, before the attribute that uses it is appended.
    declare(element, name.Prefix);
    attribute = element.append_attribute(path.Attribute.c_str());
  }
  return {element, attribute};
}

bool TPDFMetaData::Exists(std::string_view aPath) const {
  // For a path with an attribute, the result is true only when that attribute exists as well.
  return static_cast<bool>(FindPathNode(SplitPath(aPath)).Element);
}

std::string TPDFMetaData::GetAttributeValue(std::string_view aPath) const {
  const TPathNode node = FindPathNode(SplitPath(aPath));
  if (node.Attribute)
    return node.Attribute.value();
  // An element's text is returned only when it holds no child elements; an element that holds
  // elements, or a path that is not found, gives "".
  if (node.Element && !node.Element.find_child(
                          [](pugi::xml_node child) { return child.type() == pugi::node_element; }))
    return node.Element.text().get();
  return {};
}

void TPDFMetaData::SetAttributeValue(std::string_view aPath, std::string_view value) {
  const TPath path = SplitPath(aPath);
  TPathNode node = FindPathNode(path);
  // The lookup fails when any part is missing, so CreatePathNode walks the path again, reuses the
  // elements that exist and appends only the rest.
  if (!node.Element)
    node = CreatePathNode(path);
  const std::string text(value);
  if (node.Attribute) {
    node.Attribute.set_value(text.c_str());
    return;
  }
  // An element with child elements is refused rather than having its content mixed with text.
  if (node.Element.find_child(
          [](pugi::xml_node child) { return child.type() == pugi::node_element; }))
    throw ESignatureDataError("The path names an element that holds elements, not a value");
  // This replaces the element's first text node, or adds one when the element has none.
  node.Element.text().set(text.c_str());
}

std::string TPDFMetaData::DefaultPacket() {
  // The returned packet uses tabs and CR LF line ends, which the parse options keep. Its empty
  // elements are meant to be filled in later through SetAttributeValue paths.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\r\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\r\n"
         "\t<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\r\n"
         "\t\t<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\r\n"
         "\t\t\t<dc:format>application/pdf</dc:format>\r\n"
         "\t\t\t<dc:creator>\r\n"
         "\t\t\t\t<rdf:Seq>\r\n"
         "\t\t\t\t\t<rdf:li/>\r\n"
         "\t\t\t\t</rdf:Seq>\r\n"
         "\t\t\t</dc:creator>\r\n"
         "\t\t\t<dc:description>\r\n"
         "\t\t\t\t<rdf:Alt>\r\n"
         "\t\t\t\t\t<rdf:li xml:lang=\"x-default\"/>\r\n"
         "\t\t\t\t</rdf:Alt>\r\n"
         "\t\t\t</dc:description>\r\n"
         "\t\t\t<dc:title>\r\n"
         "\t\t\t\t<rdf:Alt>\r\n"
         "\t\t\t\t\t<rdf:li xml:lang=\"x-default\"/>\r\n"
         "\t\t\t\t</rdf:Alt>\r\n"
         "\t\t\t</dc:title>\r\n"
         "\t\t</rdf:Description>\r\n"
         "\t\t<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\r\n"
         "\t\t\t<pdf:Keywords/>\r\n"
         "\t\t\t<pdf:Producer>Scrivana Link PDF toolkit (QPDF, cairo, poppler)</pdf:Producer>\r\n"
         "\t\t</rdf:Description>\r\n"
         "\t</rdf:RDF>\r\n"
         "</x:xmpmeta>\r\n"
         "<?xpacket end=\"w\"?>";
}

} // namespace scrivana
