/*
 * Checks how form definitions are read from XML: which fields a form exposes, their attributes,
 * case-insensitive lookup, loading by id from a folder, and parser errors. Most tests load
 * fixtures from the test data folder and compare field names in document order through the Names
 * helper. Attribute parsing is probed on single field elements built in memory. Loading by id runs
 * in a temporary folder that also holds a file outside the definitions folder. The shipped demo
 * definitions are checked for loadability, known types and unique names.
 */
#include "forms/form_definition.h"
#include "platform/xml/xml_document.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace scrivana {
namespace {

// Fixture folder fixed at build time; every LoadFromFile call below resolves its file name against
// it.
const std::filesystem::path kData = SCRIVANA_TEST_DATA_DIR;

// Reduces fields to their names in the order Fields() returns them, so a whole list can be
// compared with one EXPECT_EQ.
std::vector<std::string> Names(const std::vector<TFormField>& fields) {
  std::vector<std::string> names;
  for (const TFormField& field : fields)
    names.emplace_back(field.Name());
  return names;
}

TEST(FormDefinitionTest, FieldsAreTheTabFieldsOfTheFormInDocumentOrder) {
  const TFormDefinition definition = TFormDefinition::LoadFromFile(kData / "two_tabs.xml");
  // Expects the four tab fields in document order; lower-case patient.lastName is listed here but,
  // as the next check shows, is not a patient field.
  EXPECT_EQ(Names(definition.Fields()),
            (std::vector<std::string>{"Patient.firstName", "patient.lastName", "Smoker",
                                      "Patient.homeAddress.2"}));
  // Only names starting with the exact-case prefix Patient. count as patient fields, so
  // patient.lastName is left out.
  EXPECT_EQ(Names(definition.PatientFields()),
            (std::vector<std::string>{"Patient.firstName", "Patient.homeAddress.2"}));
  EXPECT_EQ(definition.Template(), "history.rtm");

  // A file that parses but is not a form yields no fields and an empty template rather than an
  // error.
  const TFormDefinition other = TFormDefinition::LoadFromFile(kData / "not_a_form.xml");
  EXPECT_TRUE(other.Fields().empty());
  EXPECT_EQ(other.Template(), "");
}

TEST(FormDefinitionTest, FieldAttributesReadAsTheServiceUsesThem) {
  const TFormDefinition definition = TFormDefinition::LoadFromFile(kData / "two_tabs.xml");
  // One expected row per field; property holds the name after the Patient. prefix, e.g.
  // homeAddress.2 for Patient.homeAddress.2.
  struct TCase {
    std::string_view name;
    TFormFieldType type;
    int max;
    bool alert;
    std::string_view property; // empty: not a patient field
  };
  const TCase cases[] = {
      {"Patient.firstName", TFormFieldType::Text, 40, false, "firstName"},
      {"patient.lastName", TFormFieldType::Text, 256, false, ""},
      {"Smoker", TFormFieldType::Boolean, 256, true, ""},
      {"Patient.homeAddress.2", TFormFieldType::Unknown, 256, false, "homeAddress.2"},
  };
  const std::vector<TFormField> fields = definition.Fields();
  // ASSERT rather than EXPECT so that indexing cases[i] below never reads past the array when the
  // counts differ.
  ASSERT_EQ(fields.size(), std::size(cases));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fields[i].Name(), c.name);
    EXPECT_EQ(fields[i].FieldType(), c.type);
    // 256 appears wherever the fixture gives no usable max, matching the fallback shown in the
    // next test.
    EXPECT_EQ(fields[i].Max(), c.max);
    EXPECT_EQ(fields[i].TriggerAlert(), c.alert);
    // IsPatientField must agree with a non-empty property, so a row with an empty property also
    // asserts the field is not a patient field.
    EXPECT_EQ(fields[i].IsPatientField(), !c.property.empty());
    EXPECT_EQ(fields[i].PatientPropertyName(), c.property);
  }
}

TEST(FormDefinitionTest, TypeAndMaxTexts) {
  struct TCase {
    std::string_view type;
    TFormFieldType expected;
  };
  // Type names match ignoring letter case but not surrounding spaces, so "text " is Unknown;
  // string and enum both map to Text, and an empty or unlisted name such as integer is Unknown.
  const TCase types[] = {
      {"boolean", TFormFieldType::Boolean},   {"Text", TFormFieldType::Text},
      {"STRING", TFormFieldType::Text},       {"enum", TFormFieldType::Text},
      {"DateTime", TFormFieldType::DateTime}, {"double", TFormFieldType::Double},
      {"short", TFormFieldType::Short},       {"", TFormFieldType::Unknown},
      {"integer", TFormFieldType::Unknown},   {"text ", TFormFieldType::Unknown},
  };
  for (const TCase& c : types) {
    SCOPED_TRACE(c.type);
    pugi::xml_document document;
    pugi::xml_node field = document.append_child("field");
    // The std::string temporary lives until the end of the full expression, so its c_str() stays
    // valid for the assignment.
    field.append_attribute("type") = std::string(c.type).c_str();
    EXPECT_EQ(TFormField(field).FieldType(), c.expected);
  }

  struct TMaxCase {
    const char* max; // nullptr: no attribute
    int expected;
  };
  // Max accepts only a positive decimal that fits, with surrounding spaces trimmed: " 12 " gives
  // 12, while absent, empty, zero, signed, trailing-text and overflowing values such as
  // 99999999999 all fall back to 256.
  const TMaxCase maxes[] = {{nullptr, 256}, {"40", 40},     {" 12 ", 12},        {"1", 1},
                            {"abc", 256},   {"12abc", 256}, {"", 256},           {"0", 256},
                            {"-5", 256},    {"+5", 256},    {"99999999999", 256}};
  for (const TMaxCase& c : maxes) {
    SCOPED_TRACE(c.max ? c.max : "(absent)");
    pugi::xml_document document;
    pugi::xml_node field = document.append_child("field");
    if (c.max)
      field.append_attribute("max") = c.max;
    EXPECT_EQ(TFormField(field).Max(), c.expected);
  }
}

TEST(FormDefinitionTest, FindFieldIgnoresLetterCaseAndSeesOnlyTabFields) {
  const TFormDefinition definition = TFormDefinition::LoadFromFile(kData / "two_tabs.xml");
  struct TCase {
    std::string_view name;
    std::string_view found; // empty: none
  };
  // Lookup ignores the letter case of the requested name and returns the field as defined, e.g.
  // smoker finds Smoker; names the fixture keeps outside a tab, and the empty name, find nothing.
  const TCase cases[] = {{"smoker", "Smoker"},
                         {"PATIENT.FIRSTNAME", "Patient.firstName"},
                         {"Patient.lastName", "patient.lastName"},
                         {"outsideTab", ""},
                         {"nested", ""},
                         {"deep", ""},
                         {"", ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TFormField> field = definition.FindField(c.name);
    // An absent result maps to the empty name so one comparison covers found and not-found rows
    // alike.
    EXPECT_EQ(field ? field->Name() : "", c.found);
  }
}

TEST(FormDefinitionTest, TryLoadFindsOnlyFilesInsideTheFolder) {
  test::TTempFolder root;
  // bad.xml is an unclosed element, used at the end to show a parse failure is thrown; outside.xml
  // sits beside the folder, not in it.
  root.Write("FormDefs/f1.xml", "<form><tab><field name=\"a\" type=\"text\"/></tab></form>");
  root.Write("FormDefs/bad.xml", "<form>");
  root.Write("outside.xml", "<form><tab><field name=\"secret\"/></tab></form>");
  const std::filesystem::path folder = root / "FormDefs";

  struct TCase {
    std::string id;
    bool found;
  };
  // Ids that climb out with .., an absolute path, an empty id, or an id with an embedded NUL
  // (built with an explicit length so the NUL survives) must all report no definition.
  const TCase cases[] = {{"f1", true},          {"missing", false},
                         {"../outside", false}, {(root / "outside").string(), false},
                         {"", false},           {std::string("f1\0", 3), false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.id);
    const std::optional<TFormDefinition> definition = TFormDefinition::TryLoad(folder, c.id);
    EXPECT_EQ(definition.has_value(), c.found);
    if (definition) {
      EXPECT_EQ(Names(definition->Fields()), std::vector<std::string>{"a"});
      // TryFileName resolves a found id to the .xml file inside the folder, here folder/f1.xml.
      EXPECT_EQ(TFormDefinition::TryFileName(folder, c.id), folder / "f1.xml");
    }
  }
  // Unlike a missing or rejected id, an existing but unparsable file propagates the XML error.
  EXPECT_THROW(TFormDefinition::TryLoad(folder, "bad"), xml::EXmlError);
}

TEST(FormDefinitionTest, AMalformedDefinitionFailsWithTheParsersError) {
  try {
    // Reaching the next line means no exception was thrown; ADD_FAILURE records that without
    // aborting the test.
    TFormDefinition::LoadFromFile(kData / "malformed.xml");
    ADD_FAILURE() << "loaded";
  } catch (const xml::EXmlError& error) {
    // The error keeps the parser's status and a line number, 5 for this fixture.
    EXPECT_EQ(error.Status(), pugi::status_end_element_mismatch);
    EXPECT_EQ(error.Line(), 5u);
  }
}

// The example definitions shipped with the demo application folder are what a new installation
// shows first: each must load, use known field types only, and name every field once (posted
// names are matched regardless of letter case, so a second field of the same name is unreachable).
TEST(FormDefinitionTest, DemoDefinitionsAreUsable) {
  // Reads the source tree, not test data, so adding or removing a demo definition changes the
  // count checked at the end.
  const std::filesystem::path folder =
      std::filesystem::path(SCRIVANA_SOURCE_DIR) / "demo/exchange/FormDefs";
  std::size_t definitions = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++definitions;
    const TFormDefinition definition = TFormDefinition::LoadFromFile(entry.path());
    // Each demo definition names a template matching its own file stem, e.g. MedicalHistory.xml
    // uses MedicalHistory.rtm.
    EXPECT_EQ(definition.Template(), entry.path().stem().string() + ".rtm");
    const std::vector<TFormField> fields = definition.Fields();
    EXPECT_FALSE(fields.empty());
    for (const TFormField& field : fields) {
      SCOPED_TRACE(field.Name());
      EXPECT_NE(field.FieldType(), TFormFieldType::Unknown);
      // Comparing nodes, not names, catches a repeated name: the lookup can resolve it to only one
      // node, which differs from the other field's node.
      EXPECT_EQ(definition.FindField(field.Name())->Node(), field.Node());
    }
  }
  // Guards against an empty or changed folder, where the loop above would pass without checking
  // anything.
  EXPECT_EQ(definitions, 2u);
  const TFormDefinition history = TFormDefinition::LoadFromFile(folder / "MedicalHistory.xml");
  EXPECT_FALSE(history.PatientFields().empty());
}

} // namespace
} // namespace scrivana
