#include "platform/xml/xpath.h"

namespace scrivana::xml {
namespace {

// pugixml takes text variables as C strings, which would cut a value at its first NUL and let
// "f1\0x" match "f1". A NUL cannot occur in XML; neither can U+FFFE, which stands in for it, so
// such a value still equals no text of a document.
std::string WithoutNul(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\0')
      out += "\xEF\xBF\xBE";
    else
      out += c;
  }
  return out;
}

} // namespace

pugi::xpath_node_set SelectNodes(pugi::xml_node context, TXPath path, TXPathVariables variables) {
  pugi::xpath_variable_set set;
  for (const TXPathVariable& variable : variables) {
    const auto* text = std::get_if<std::string>(&variable.Value());
    const bool bound = text ? set.set(variable.Name(), WithoutNul(*text).c_str())
                            : set.set(variable.Name(), std::get<double>(variable.Value()));
    if (!bound)
      throw EXPathError(std::string("XPath ") + path.Text() + ": variable $" + variable.Name() +
                        " bound twice with different types");
  }
  try {
    const pugi::xpath_query query(path.Text(), &set);
    pugi::xpath_node_set nodes = query.evaluate_node_set(context);
    nodes.sort();
    return nodes;
  } catch (const pugi::xpath_exception& error) {
    throw EXPathError(std::string("XPath ") + path.Text() + ": " + error.what());
  }
}

pugi::xml_node SelectNode(pugi::xml_node context, TXPath path, TXPathVariables variables) {
  return SelectNodes(context, path, variables).first().node();
}

} // namespace scrivana::xml
