/*
 * Checks XPath queries run through TXPath, SelectNodes and SelectNode. The static_asserts pin down
 * that a TXPath cannot be built from a std::string or a runtime pointer, so caller data reaches a
 * query only through bound variables. The tests show that variable values match as whole strings,
 * that results come in document order from the given context node, and that a query that cannot
 * run throws EXPathError naming itself.
 */
#include "platform/xml/xml_document.h"
#include "platform/xml/xpath.h"

#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <vector>

namespace scrivana::xml {
namespace {

// Query text must be a literal: neither a std::string nor a runtime pointer makes a TXPath.
static_assert(!std::is_constructible_v<TXPath, std::string>);
// A runtime const char* is refused as well, not just an owning string.
static_assert(!std::is_constructible_v<TXPath, const char*>);
// Not even an implicit conversion from string_view is allowed.
static_assert(!std::is_convertible_v<std::string_view, TXPath>);

std::vector<std::string> Ids(const pugi::xpath_node_set& nodes) {
  std::vector<std::string> ids;
  // For a node that is not an element the attribute lookup gives "", so such results show as empty
  // ids.
  for (const pugi::xpath_node& node : nodes)
    ids.emplace_back(node.node().attribute("id").value());
  return ids;
}

// The third id, once its entities are decoded, holds an apostrophe, quotes and a bracket that
// would break the query if pasted into its text.
const char* const kContents = R"(<contents>
  <section type="form"><form id="f1"/></section>
  <section type="doctosign"><doctosign id="f1"/></section>
  <section type="form"><form id="it's &quot;odd&quot;]"/></section>
  <section type="form"><form id="f2"/></section>
</contents>)";

TEST(XPathTest, VariablesAreValuesNotQueryText) {
  const pugi::xml_document document = LoadText(kContents);
  struct TCase {
    std::string id;
    std::vector<std::string> found;
  };
  // Values that look like query syntax, an id with an embedded nul (length 4), and the empty
  // string are each compared whole against @id and match nothing.
  const TCase cases[] = {
      {"f1", {"f1"}},
      {"it's \"odd\"]", {"it's \"odd\"]"}},
      {"f1' or '1'='1", {}},
      {"f1\"] | //form[@id=\"f2", {}},
      {std::string("f1\0x", 4), {}},
      {"", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Ids(SelectNodes(document, "/contents/section[@type=$type]/form[@id=$id]",
                              {{"type", "form"}, {"id", c.id}})),
              c.found);
  }
}

TEST(XPathTest, SelectsInDocumentOrderFromTheContextNode) {
  const pugi::xml_document document = LoadText(kContents);
  // A union comes back in document order, with the doctosign between the forms.
  EXPECT_EQ(Ids(SelectNodes(document, "//form | //doctosign")),
            (std::vector<std::string>{"f1", "f1", "it's \"odd\"]", "f2"}));
  const pugi::xml_node second = document.document_element().child("section").next_sibling();
  // A relative query starts at the context node: the second section holds a doctosign and no form.
  EXPECT_EQ(SelectNode(second, "doctosign").attribute("id").value(), std::string("f1"));
  EXPECT_EQ(SelectNode(second, "form"), pugi::xml_node());
  // Variables can hold numbers as well as strings.
  EXPECT_EQ(Ids(SelectNodes(document, "/contents/section[position() = $n]/*", {{"n", 4}})),
            (std::vector<std::string>{"f2"}));
  // A null context node gives an empty set rather than an error.
  EXPECT_TRUE(SelectNodes(pugi::xml_node(), "/contents").empty());
  // A match on an attribute is not an element node, so SelectNode returns a null node.
  EXPECT_EQ(SelectNode(document, "/contents/section/form/@id"), pugi::xml_node());
}

TEST(XPathTest, AQueryThatCannotRunNamesItself) {
  const pugi::xml_document document = LoadText(kContents);
  try {
    // Referring to a variable that was never bound makes the query fail, and the message begins
    // with the query text.
    SelectNodes(document, "/contents/section[@type=$missing]");
    ADD_FAILURE() << "ran";
  } catch (const EXPathError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("XPath /contents/section[@type=$missing]: "))
        << error.what();
  }
  // A query that gives a number instead of a node set also raises EXPathError.
  EXPECT_THROW(SelectNodes(document, "count(//form)"), EXPathError);
}

} // namespace
} // namespace scrivana::xml
