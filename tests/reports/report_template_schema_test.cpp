/*
 * Checks that the report template schema, the default element bodies and the template reader and
 * writer agree with one another. The first test builds one default body for each alternative of
 * TElementBody and writes each into a detail band. It parses the output with pugixml and expects
 * the schema's attribute names and defaults, in schema order; it then reads back a bare element of
 * that kind and expects it to equal the written one. The page gets the same check. The second test
 * reads every numeric attribute at its schema ends and one unit beyond them. The third checks that
 * an attribute name carries one type, range and choice list in every element.
 */
#include "platform/text/number_text.h"
#include "reports/report_template_format.h"
#include "reports/report_template_schema.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

namespace scrivana::reports {
namespace {

using Schema = TReportTemplateSchema;

// Element text goes between Head and Tail, so the test element is the band's only child. The band
// height of 100 matches written.Detail.Height below, so the written and read templates can compare
// equal.
const std::string Head =
    "<reportTemplate xmlns=\"urn:scrivana:report-template\" formatVersion=\"1\" units=\"mm\">\n"
    "<band type=\"detail\" height=\"100\">\n";
const std::string Tail = "</band>\n</reportTemplate>\n";

// Every kind of element as the program makes it when nothing is set.
template <std::size_t... I> std::vector<TElementBody> DefaultBodies(std::index_sequence<I...>) {
  // The pack expansion builds each alternative in index order. Body i therefore lines up with
  // Schema::Elements()[i], which the first test relies on.
  return {TElementBody(std::in_place_index<I>)...};
}
std::vector<TElementBody> DefaultBodies() {
  // For a variant of three alternatives this passes index_sequence<0, 1, 2> and returns three
  // bodies.
  return DefaultBodies(std::make_index_sequence<std::variant_size_v<TElementBody>>());
}

// Keeps document order, so comparing two of these lists checks the order of the attributes as well
// as their values.
std::vector<std::pair<std::string, std::string>> AttributesOf(pugi::xml_node node) {
  std::vector<std::pair<std::string, std::string>> attributes;
  for (pugi::xml_attribute attribute : node.attributes())
    attributes.emplace_back(attribute.name(), attribute.value());
  return attributes;
}

// Gives the same name/value shape as AttributesOf, with each value taken as the schema default
// text, in schema order.
std::vector<std::pair<std::string, std::string>> DefaultsOf(const TElementSchema& element) {
  std::vector<std::pair<std::string, std::string>> attributes;
  for (const TAttributeSchema& attribute : element.Attributes)
    attributes.emplace_back(attribute.Name, attribute.Default);
  return attributes;
}

// The writer, the structs' defaults and the schema agree: a new element of each kind is written
// with exactly the schema's attributes, in its order, each at its default; and the same element
// left with no attributes at all reads back equal.
TEST(ReportTemplateSchemaTest, ANewElementIsWrittenAndReadWithTheSchemasDefaults) {
  const std::vector<TElementBody> bodies = DefaultBodies();
  // Asserted rather than expected, because the loop indexes both lists by i.
  ASSERT_EQ(bodies.size(), Schema::Elements().size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const TElementSchema& schema = Schema::Elements()[i];
    SCOPED_TRACE(std::string(schema.Name));
    EXPECT_EQ(ElementTypeName(bodies[i]), schema.Name);

    TReportTemplate written;
    written.Detail.Height = 100;
    // The element gets an empty name and a value-initialised second member, so only the body's
    // defaults are written.
    written.Detail.Elements.push_back(TReportElement{"", {}, bodies[i]});
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(TReportTemplateFormat::Write(written).c_str()));
    const pugi::xml_node node = document.document_element().child("band").first_child();
    std::vector<std::pair<std::string, std::string>> wanted = DefaultsOf(schema);
    // This assumes the name attribute is listed first in every element's schema.
    wanted.erase(wanted.begin()); // an empty name is not written
    EXPECT_EQ(AttributesOf(node), wanted);

    // An element with no attributes must take each field from its default; otherwise it would
    // differ from the default-built element written above.
    const TReportTemplate bare =
        TReportTemplateFormat::Read(Head + "<" + std::string(schema.Name) + "/>\n" + Tail);
    ASSERT_EQ(bare.Detail.Elements.size(), 1u);
    EXPECT_EQ(bare.Detail.Elements.front(), written.Detail.Elements.front());
  }

  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(TReportTemplateFormat::Write(TReportTemplate{}).c_str()));
  std::vector<std::pair<std::string, std::string>> page = DefaultsOf(Schema::Page());
  // A default template is expected to be written without width or height on its page element, so
  // those two are dropped from the expected list.
  std::erase_if(page, [](const auto& a) { return a.first == "width" || a.first == "height"; });
  EXPECT_EQ(AttributesOf(document.document_element().child("page")), page);
  // Head has no page element, so the page read back must be all defaults.
  EXPECT_EQ(TReportTemplateFormat::Read(Head + Tail).Page, TPageSetup{});
}

// The reader takes every number's range from the schema: its ends read, a step beyond is
// refused with the range in the message.
TEST(ReportTemplateSchemaTest, EveryNumberIsReadWithinTheSchemasRangeOnly) {
  for (const TElementSchema& element : Schema::Elements())
    for (const TAttributeSchema& attribute : element.Attributes) {
      if (attribute.Type != TAttributeType::Number)
        continue;
      SCOPED_TRACE(std::string(element.Name) + " " + std::string(attribute.Name));
      // The element gets only the attribute under test. ShortestText is the same formatter used
      // for the expected message below, so the number texts match.
      const auto withValue = [&](double value) {
        return Head + "<" + std::string(element.Name) + " " + std::string(attribute.Name) + "=\"" +
               text::ShortestText(value) + "\"/>\n" + Tail;
      };
      EXPECT_NO_THROW(TReportTemplateFormat::Read(withValue(attribute.Min)));
      EXPECT_NO_THROW(TReportTemplateFormat::Read(withValue(attribute.Max)));
      const std::string range = std::string(attribute.Name) + " is outside " +
                                text::ShortestText(attribute.Min) + " to " +
                                text::ShortestText(attribute.Max);
      // One unit past each end: for example Min 0 and Max 1000 try -1 and 1001, and each must fail
      // with "<name> is outside 0 to 1000".
      for (double beyond : {attribute.Min - 1, attribute.Max + 1}) {
        try {
          TReportTemplateFormat::Read(withValue(beyond));
          // Reached only when Read returned instead of throwing.
          ADD_FAILURE() << beyond << " was read";
        } catch (const EReportTemplateError& error) {
          EXPECT_EQ(error.Description(), range);
        }
      }
    }
}

TEST(ReportTemplateSchemaTest, AnAttributeOfOneNameMeansTheSameInEveryElement) {
  for (const TElementSchema& element : Schema::Elements())
    for (const TAttributeSchema& attribute : element.Attributes) {
      SCOPED_TRACE(std::string(element.Name) + " " + std::string(attribute.Name));
      // ElementAttribute finds an attribute by name alone. Every other occurrence of that name
      // must match the schema it returns.
      const TAttributeSchema& first = Schema::ElementAttribute(attribute.Name);
      EXPECT_EQ(attribute.Type, first.Type);
      EXPECT_EQ(attribute.Min, first.Min);
      EXPECT_EQ(attribute.Max, first.Max);
      // The data pointers are compared, so every occurrence must share one choice list, not merely
      // an equal one.
      EXPECT_EQ(attribute.Choices.data(), first.Choices.data());
    }
  // A name that no element carries makes the lookup throw std::out_of_range.
  EXPECT_THROW(Schema::ElementAttribute("marginLeft"), std::out_of_range);
}

} // namespace
} // namespace scrivana::reports
