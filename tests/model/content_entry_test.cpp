/*
 * Tests TContentEntry, a "kind:id=json" string that is written from a document descriptor by Of
 * and split again by its constructor. Is compares the kind and ignores letter case in the id.
 * ReadForm and ReadDocToSign parse the JSON part back and give nothing when its ClassName names
 * another class. The fixture registers the model classes before each test.
 */
#include "model/content_entry.h"
#include "model/model_registration.h"

#include <gtest/gtest.h>

namespace scrivana {
namespace {

class ContentEntryTest : public ::testing::Test {
protected:
  ContentEntryTest() { RegisterModelClasses(); }
};

TEST_F(ContentEntryTest, WritesKindIdAndTheDescriptorWithItsClassName) {
  TCPContentForm form;
  form.id = "consent";
  form.displayName = "Consent";
  // A form is written under the kind "form", with ClassName first and every field present,
  // defaults included.
  EXPECT_EQ(TContentEntry::Of(form),
            R"(form:consent={"ClassName":"TCPContentForm","isBuiltIn":false,"docType":0,)"
            R"("id":"consent","displayName":"Consent","mediaType":""})");

  TCPContentPDFToSign document;
  document.docType = TCPDocumentType::dtSign;
  document.id = "lease";
  const std::string entry = TContentEntry::Of(document);
  const TContentEntry read(entry);
  // A descriptor of kind dtSign is written under the kind "doctosign".
  EXPECT_EQ(read.Name(), "doctosign:lease");
  EXPECT_EQ(read.Kind(), TCPDocumentType::dtSign);
  EXPECT_EQ(read.Id(), "lease");
  ASSERT_TRUE(read.ReadDocToSign());
  EXPECT_EQ(read.ReadDocToSign()->id, "lease");
  EXPECT_FALSE(read.ReadForm()) << "a document to sign is not a form";
}

TEST_F(ContentEntryTest, NamesCompareRegardlessOfCaseAndKindsDecide) {
  struct TCase {
    std::string_view entry;
    TCPDocumentType kind;
    std::string_view id;
    bool is;
  };
  // The id runs from the first colon to "=", so "a:b" is one id; the kind prefix also ignores
  // case, and an entry with no kind prefix never matches.
  const TCase cases[] = {
      {"form:consent={}", TCPDocumentType::dtForm, "CONSENT", true},
      {"FORM:Consent", TCPDocumentType::dtForm, "consent", true},
      {"form:consent={}", TCPDocumentType::dtSign, "consent", false},
      {"form:consent2={}", TCPDocumentType::dtForm, "consent", false},
      {"form:a:b={}", TCPDocumentType::dtForm, "a:b", true},
      {"consent={}", TCPDocumentType::dtForm, "consent", false},
      {"form:={}", TCPDocumentType::dtForm, "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(TContentEntry(c.entry).Is(c.kind, c.id), c.is);
  }
  // An unknown kind gives no Kind, and an entry without "=" has an empty Value.
  EXPECT_EQ(TContentEntry("note:x=1").Kind(), std::nullopt);
  EXPECT_EQ(TContentEntry("form:x").Value(), "");
}

TEST_F(ContentEntryTest, AValueThatIsNoFormReadsAsNone) {
  // Empty text, invalid JSON, an unknown class, a different registered class and a field of the
  // wrong type each read as no form.
  for (const std::string_view entry :
       {"form:x=", "form:x=not json", R"(form:x={"ClassName":"TNope"})",
        R"(form:x={"ClassName":"TCPContentPDFToSign"})",
        R"(form:x={"ClassName":"TCPContentForm","id":7})"}) {
    SCOPED_TRACE(entry);
    EXPECT_FALSE(TContentEntry(entry).ReadForm());
  }
  EXPECT_TRUE(TContentEntry(R"(form:x={"ClassName":"TCPContentForm","id":"x"})").ReadForm());
}

} // namespace
} // namespace scrivana
