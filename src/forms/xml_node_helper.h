#pragma once

#include "platform/xml/xpath.h"

#include <pugixml.hpp>

namespace scrivana {

// Selection and get-or-create of nodes, for every reader and writer of the system's XML
// documents. Queries are compile-time text; values that vary are passed as variables:
//   TXMLNodeHelper::GetNode(root, contentsxml::FormPath, {{"type", "form"}, {"id", formId}})
class TXMLNodeHelper {
public:
  TXMLNodeHelper() = delete;

  // The nodes nodePath selects from xnRoot, in document order; empty when none matches or
  // xnRoot is null. A path starting with "/" starts at the document root.
  static pugi::xpath_node_set SelectNodes(pugi::xml_node xnRoot, xml::TXPath nodePath,
                                          xml::TXPathVariables variables = {});
  // The first node selector selects from node; a null node when there is none.
  static pugi::xml_node GetNode(pugi::xml_node node, xml::TXPath selector,
                                xml::TXPathVariables variables = {});
  // GetNode, or else a new element named newNodeName appended as node's last child. The new
  // element need not match selector: callers set its attributes where they need it to. A null
  // node gives a null node.
  static pugi::xml_node GetOrCreateNode(pugi::xml_node node, xml::TXPath selector,
                                        const char* newNodeName,
                                        xml::TXPathVariables variables = {});
};

} // namespace scrivana
