/*
 * Tests TXMLNodeHelper's lookups over a small contents document with three sections of different
 * kinds. GetOrCreateNode returns the element a path finds or appends a bare one; GetNode binds
 * type and id variables into shared contents paths; SelectNodes returns every match as a list.
 * ChildCount counts direct children to show whether an element was appended.
 */
#include "forms/xml_node_helper.h"
#include "forms/xml_vocabulary.h"
#include "platform/xml/xml_document.h"

#include <gtest/gtest.h>
#include <string>

namespace scrivana {
namespace {

const char* const kContents = R"(<contents>
  <section type="form"><desc>History</desc><form id="f1"/></section>
  <section type="doctosign"><desc>Consent</desc><doctosign id="f1"/></section>
  <section type="fp17"><initial_values/></section>
</contents>)";

std::size_t ChildCount(pugi::xml_node node) {
  return static_cast<std::size_t>(std::distance(node.begin(), node.end()));
}

TEST(XMLNodeHelperTest, GetOrCreateNodeReturnsTheMatchOrAppendsOneElement) {
  pugi::xml_document document = xml::LoadText(kContents);
  const pugi::xml_node root = document.document_element();

  const pugi::xml_node existing = TXMLNodeHelper::GetOrCreateNode(
      root, contentsxml::SectionByTypePath, contentsxml::ElementSection, {{"type", "fp17"}});
  EXPECT_EQ(existing, root.last_child());
  EXPECT_EQ(ChildCount(root), 3u);

  const pugi::xml_node created = TXMLNodeHelper::GetOrCreateNode(
      root, contentsxml::SectionByTypePath, contentsxml::ElementSection, {{"type", "fp17b"}});
  EXPECT_EQ(ChildCount(root), 4u);
  EXPECT_EQ(created, root.last_child());
  EXPECT_STREQ(created.name(), "section");
  // The {type, fp17b} pair only selects; it is not copied onto the appended section.
  EXPECT_FALSE(created.attribute("type")) << "the new element is the caller's to describe";

  // A null parent yields a null node and creates nothing.
  EXPECT_EQ(TXMLNodeHelper::GetOrCreateNode(pugi::xml_node(), "x", "x"), pugi::xml_node());
}

TEST(XMLNodeHelperTest, ContentSelectionsTellKindsApart) {
  const pugi::xml_document document = xml::LoadText(kContents);
  struct TCase {
    xml::TXPath path;
    const char* type;
    const char* id;
    const char* desc; // of the section found; nullptr: none
  };
  // The same id f1 under both kinds shows the path also filters on element kind; ids match with
  // letter case (F1 fails), and an id holding quotes and path syntax is compared as a plain value,
  // finding nothing.
  const TCase cases[] = {
      {contentsxml::FormPath, "form", "f1", "History"},
      {contentsxml::DocToSignPath, "doctosign", "f1", "Consent"},
      {contentsxml::FormPath, "doctosign", "f1", nullptr},
      {contentsxml::FormPath, "form", "F1", nullptr},
      {contentsxml::DocToSignPath, "doctosign", "f1']/..|//form[@id='f1", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.path.Text()) + " " + c.type + " " + c.id);
    const pugi::xml_node node = TXMLNodeHelper::GetNode(
        document, c.path, {{contentsxml::VarType, c.type}, {contentsxml::VarId, c.id}});
    if (c.desc == nullptr) {
      EXPECT_FALSE(node);
    } else {
      ASSERT_TRUE(node);
      // The desc beside the node found tells which section matched.
      EXPECT_STREQ(node.parent().child(contentsxml::ElementDesc).text().get(), c.desc);
    }
  }
}

TEST(XMLNodeHelperTest, SelectNodesGivesAnEmptyListWhenNothingMatches) {
  const pugi::xml_document document = xml::LoadText(kContents);
  EXPECT_EQ(TXMLNodeHelper::SelectNodes(document, "/contents/section").size(), 3u);
  EXPECT_TRUE(TXMLNodeHelper::SelectNodes(document, "/contents/nothing").empty());
  // A form-definition path on a contents document matches nothing and still yields an empty list,
  // not an error.
  EXPECT_TRUE(TXMLNodeHelper::SelectNodes(document, formdef::FieldsPath).empty());
}

} // namespace
} // namespace scrivana
