/*
 * Checks the pugixml wrappers for loading, saving, depth limits and CDATA. Load failures raise
 * EXmlError with the pugixml status, an origin, a 1-based line and column, and a what() of
 * "origin:line:column: description". Loading refuses elements nested deeper than MaxElementDepth
 * and reports where the first such element starts. ToText and SaveFile write UTF-8, SaveFile
 * replaces a file whole, and SetCData and CDataText round-trip any text through CDATA.
 */
#include "platform/xml/xml_document.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace scrivana::xml {
namespace {

TEST(XmlDocumentTest, MalformedTextNamesWhereAndWhy) {
  struct TCase {
    std::string_view text;
    std::size_t line, column;
    pugi::xml_parse_status status;
  };
  const TCase cases[] = {
      {"", 1, 1, pugi::status_no_document_element},
      {"<a>", 1, 3, pugi::status_end_element_mismatch},
      {"<form>\n  <tab>\n</form>", 3, 3, pugi::status_end_element_mismatch},
      {"<a x=1/>", 1, 6, pugi::status_bad_attribute},
      {"<a/>\n <b/>", 2, 3, pugi::status_no_document_element},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      LoadText(c.text, "body");
      ADD_FAILURE() << "loaded";
    } catch (const EXmlError& error) {
      EXPECT_EQ(error.Status(), c.status);
      EXPECT_EQ(error.Origin(), "body");
      EXPECT_EQ(error.Line(), c.line);
      EXPECT_EQ(error.Column(), c.column);
      EXPECT_EQ(error.what(), "body:" + std::to_string(c.line) + ":" + std::to_string(c.column) +
                                  ": " + error.Description());
    }
  }
  // The origin argument is optional, and well-formed text loads normally.
  EXPECT_STREQ(LoadText("<a x=\"1\"/>").document_element().attribute("x").value(), "1");
}

// Elements nested depth deep, the innermost holding text, with a comment and text between the
// levels so the walk has siblings of other kinds to pass.
std::string Nested(std::size_t depth) {
  // Nested(2) gives "<e><!-- level --><e><!-- level -->x</e> </e> ".
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text += "<e><!-- level -->";
  text += "x";
  for (std::size_t i = 0; i < depth; ++i)
    text += "</e> ";
  return text;
}

TEST(XmlDocumentTest, RefusesElementsNestedDeeperThanTheLimitWhereTheyStart) {
  // Exactly MaxElementDepth levels still load.
  EXPECT_NO_THROW(LoadText(Nested(MaxElementDepth)));
  // Far deeper nesting is refused at the same place, the first element past the limit.
  for (std::size_t depth : {MaxElementDepth + 1, std::size_t(100000)}) {
    SCOPED_TRACE(depth);
    try {
      LoadText(Nested(depth), "body");
      ADD_FAILURE() << "loaded";
    } catch (const EXmlError& error) {
      EXPECT_EQ(error.Description(), "Elements nested deeper than 256 levels");
      EXPECT_EQ(error.Line(), 1u);
      // The name of the 257th <e>, after 256 of "<e><!-- level -->" (17 characters each) and "<".
      EXPECT_EQ(error.Column(), 256u * 17 + 2);
    }
  }
}

TEST(XmlDocumentTest, FindsTheFirstElementTooDeepAmongSiblingsAndOtherNodes) {
  const pugi::xml_document document =
      LoadText("<a>t<b/><!--c--><c><d/>u<e><f/></e></c><g><h><i/></h></g></a>");
  struct TCase {
    std::size_t maxDepth;
    const char* found; // "" for none
  };
  // a is level 1; b, c and g are level 2; d, e and h are level 3; f and i are level 4. With limit
  // 2, d wins over h because it comes first in document order, and a limit of 4 or more finds
  // nothing.
  const TCase cases[] = {{0, "a"}, {1, "b"}, {2, "d"}, {3, "f"}, {4, ""}, {10, ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.maxDepth);
    EXPECT_STREQ(FindElementDeeperThan(document, c.maxDepth).name(), c.found);
  }
  // Below an element, that element is level 1 and its siblings are not looked at.
  const pugi::xml_node g = document.document_element().child("g");
  // g counts as level 1, h as 2 and i as 3, so limit 2 finds i.
  EXPECT_STREQ(FindElementDeeperThan(g, 2).name(), "i");
  EXPECT_STREQ(FindElementDeeperThan(g, 3).name(), "");
}

TEST(XmlDocumentTest, LoadFileTellsAMissingFileFromABadOne) {
  test::TTempFolder folder;
  folder.Write("bad.xml", "<form>");
  folder.Write("good.xml", "<form template=\"t.rtm\"/>");
  try {
    // A missing file reports its path and "File not found" with no line or column.
    LoadFile(folder / "missing.xml");
    ADD_FAILURE() << "loaded";
  } catch (const EXmlError& error) {
    EXPECT_EQ(error.Status(), pugi::status_file_not_found);
    EXPECT_EQ(error.what(), (folder / "missing.xml").string() + ": File not found");
  }
  try {
    LoadFile(folder / "bad.xml");
    ADD_FAILURE() << "loaded";
  } catch (const EXmlError& error) {
    EXPECT_EQ(error.Status(), pugi::status_end_element_mismatch);
    EXPECT_EQ(error.Origin(), (folder / "bad.xml").string());
  }
  EXPECT_STREQ(LoadFile(folder / "good.xml").document_element().attribute("template").value(),
               "t.rtm");
}

TEST(XmlDocumentTest, EncodingComesFromTheDeclarationAndSavingWritesUtf8) {
  // The declared ISO-8859-1 decodes byte E9 as the UTF-8 pair C3 A9.
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"
                             "<a>caf\xE9</a>";
  const pugi::xml_document document = LoadText(latin1);
  EXPECT_STREQ(document.document_element().text().get(), "caf\xC3\xA9");
  // ToText rewrites the declared encoding as UTF-8 and keeps standalone. A document with no
  // declaration gets one, and children are indented by two spaces.
  EXPECT_EQ(ToText(document),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a>caf\xC3\xA9</a>\n");

  pugi::xml_document built;
  built.append_child("contents").append_child("section").append_attribute("type") = "form";
  EXPECT_EQ(ToText(built), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<contents>\n  <section type=\"form\" />\n</contents>\n");
}

TEST(XmlDocumentTest, SavingKeepsCommentsAndReplacesTheFileWhole) {
  test::TTempFolder folder;
  folder.Write("doc.xml", "old content");
  pugi::xml_document document = LoadText("<!-- kept --><form><?pi x?><tab/></form>");
  document.document_element().append_child("tab");
  // SaveFile overwrites a file that already exists.
  SaveFile(document, folder / "doc.xml");

  EXPECT_EQ(folder.Read("doc.xml"), ToText(document));
  const std::string saved = folder.Read("doc.xml");
  EXPECT_NE(saved.find("<!-- kept -->"), std::string::npos);
  EXPECT_NE(saved.find("<?pi x?>"), std::string::npos);
  EXPECT_EQ(LoadFile(folder / "doc.xml").document_element().select_nodes("tab").size(), 2u);
  // Counting the folder's entries catches a temporary file left beside the saved one.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    ++files;
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

TEST(XmlDocumentTest, SavingIntoAMissingFolderIsAnIoError) {
  test::TTempFolder folder;
  pugi::xml_document document;
  document.append_child("a");
  try {
    // Missing parent folders are not created, and the failure carries the target path as its
    // origin.
    SaveFile(document, folder / "no/such/folder/a.xml");
    ADD_FAILURE() << "saved";
  } catch (const EXmlError& error) {
    EXPECT_EQ(error.Status(), pugi::status_io_error);
    EXPECT_EQ(error.Origin(), (folder / "no/such/folder/a.xml").string());
  }
}

TEST(XmlDocumentTest, CDataRoundTripsAnyTextIncludingItsOwnTerminator) {
  // Most of these texts contain "]]>", which a single CDATA section cannot hold, and the empty
  // text must also survive.
  const std::string_view texts[] = {"", "{\"Patient.firstName\":\"Ann\"}", "a]]>b", "]]>]]>",
                                    "<not>markup</not> & \"quotes\""};
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    pugi::xml_document document;
    pugi::xml_node values = document.append_child("initial_values");
    // SetCData replaces the existing child, leaving exactly one CDATA node.
    values.append_child("old").text() = "replaced";
    SetCData(values, text);
    ASSERT_EQ(std::distance(values.begin(), values.end()), 1);
    EXPECT_EQ(values.first_child().type(), pugi::node_cdata);

    const pugi::xml_document reread = LoadText(ToText(document));
    EXPECT_EQ(CDataText(reread.document_element()), text);
  }
}

} // namespace
} // namespace scrivana::xml
