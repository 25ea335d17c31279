/*
 * Thin static wrappers that pass node selection to the xml XPath helpers, with GetOrCreateNode
 * appending an element when the selection finds nothing.
 */
#include "forms/xml_node_helper.h"

namespace scrivana {

pugi::xpath_node_set TXMLNodeHelper::SelectNodes(pugi::xml_node xnRoot, xml::TXPath nodePath,
                                                 xml::TXPathVariables variables) {
  return xml::SelectNodes(xnRoot, nodePath, variables);
}

pugi::xml_node TXMLNodeHelper::GetNode(pugi::xml_node node, xml::TXPath selector,
                                       xml::TXPathVariables variables) {
  return xml::SelectNode(node, selector, variables);
}

pugi::xml_node TXMLNodeHelper::GetOrCreateNode(pugi::xml_node node, xml::TXPath selector,
                                               const char* newNodeName,
                                               xml::TXPathVariables variables) {
  // Any non-null match is taken as found, so an existing node is never duplicated.
  if (pugi::xml_node found = GetNode(node, selector, variables))
    return found;
  return node.append_child(newNodeName);
}

} // namespace scrivana
