/*
 * Tests TPDFMetaData, which parses an XMP packet, writes it back through xml(), finds elements and
 * attributes by slash-separated prefixed paths with an optional "@attribute" step, and sets values
 * along such paths, creating missing elements and namespace declarations. Each test builds the
 * object from text, then checks it through Exists and GetAttributeValue or by re-parsing xml()
 * with pugixml. pugixml does no namespace processing, so those re-parses compare the literal
 * prefix:name text that was written.
 */
#include "signing/pdf_meta_data.h"
#include "signing/signature_data.h"
#include "signing/signing_errors.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

using namespace scrivana;

namespace {

// Counts occurrences of what, overlaps included, because the search resumes one character after
// each hit: "aa" occurs twice in "aaa".
int Count(std::string_view text, std::string_view what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// Holds three Description elements that resolve differently: rdf:Description with a dc child,
// d:Description whose prefix d is bound to the RDF namespace on itself, and an unprefixed
// Description in the default namespace urn:other with a d2:about attribute.
const std::string Sample =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "   <dc:format>application/pdf</dc:format>\n"
    "  </rdf:Description>\n"
    "  <d:Description xmlns:d=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" plain=\"p\"/>\n"
    "  <Description xmlns=\"urn:other\" d2:about=\"x\" "
    "xmlns:d2=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

} // namespace

TEST(PDFMetaDataTest, WritesBackWhatItReadsByteForByte) {
  // Packet with a leading UTF-8 byte order mark and 2000 spaces of padding before the closing
  // processing instruction.
  const std::string padded =
      "\xEF\xBB\xBF<?xpacket begin=\"\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>" +
      std::string(2000, ' ') + "\n<?xpacket end=\"w\"?>\n";
  // Reading drops the byte order mark; the padding and every other byte come back unchanged.
  EXPECT_EQ(TPDFMetaData(padded).xml(), padded.substr(3)) << "all but the byte order mark";
  // Both the built-in default packet and Sample must round-trip exactly.
  for (const std::string& packet : {TPDFMetaData::DefaultPacket(), Sample}) {
    EXPECT_EQ(TPDFMetaData(packet).xml(), packet);
  }
  const std::string packet = TPDFMetaData::DefaultPacket();
  // Shows the default packet's line breaks and indentation, which a round trip must keep: CR LF
  // followed by tabs.
  EXPECT_NE(packet.find("\r\n\t\t<rdf:Description"), std::string::npos);
  // The first 21 characters are the 17 of `<?xpacket begin="`, the three bytes of a byte order
  // mark and the closing quote.
  EXPECT_EQ(packet.substr(0, 21), "<?xpacket begin=\"\xEF\xBB\xBF\"");
}

TEST(PDFMetaDataTest, FindsNodesByPrefixedPaths) {
  const TPDFMetaData metadata(Sample);
  struct TCase {
    std::string_view path;
    bool exists;
    std::string_view value;
  };
  const TCase cases[] = {
      {"/x:xmpmeta", true, ""},
      {"/x:xmpmeta/rdf:RDF/rdf:Description/dc:format", true, "application/pdf"},
      {"/x:xmpmeta/rdf:RDF/rdf:Description@rdf:about", true, ""},
      // Unprefixed names match the local name in any namespace: the first Description.
      {"/x:xmpmeta/rdf:RDF/Description/dc:format", true, "application/pdf"},
      {"/x:xmpmeta/RDF", true, ""},
      // A prefix counts as declared where the element stands: d names the rdf namespace on the
      // second Description only, which comes first for d:Description.
      {"/x:xmpmeta/rdf:RDF/d:Description@plain", true, "p"},
      {"/x:xmpmeta/rdf:RDF/e:Description", false, ""},
      {"/x:xmpmeta/rdf:RDF/rdf:Description@dc:about", false, ""},
      {"/x:xmpmeta/rdf:RDF/rdf:Description@about", true, ""},
      {"/x:xmpmeta/rdf:RDF/rdf:Description@nothing", false, ""},
      {"/x:xmpmeta/rdf:RDF/rdf:Nothing", false, ""},
      {"/xmpmeta", false, ""},
      {"/y:xmpmeta", false, ""},
      {"x:xmpmeta", false, ""},
      {"", false, ""},
      {"/", false, ""},
      {"/x:xmpmeta/orvenna:Nothing", false, ""},
  };
  // GetAttributeValue answers "" both for a missing path and for an empty value, so only Exists
  // tells those cases apart.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(metadata.Exists(c.path), c.exists);
    EXPECT_EQ(metadata.GetAttributeValue(c.path), c.value);
  }
  // Two b children in different namespaces, with the second holding both an unprefixed k and a
  // prefixed p:k.
  const TPDFMetaData second(
      "<a xmlns:p=\"urn:1\" xmlns:q=\"urn:2\"><q:b k=\"2\"/><p:b k=\"1\" p:k=\"3\"/></a>");
  // A prefixed step picks the child in that prefix's namespace, whatever its place among its
  // siblings.
  EXPECT_EQ(second.GetAttributeValue("/a/p:b@k"), "1");
  EXPECT_EQ(second.GetAttributeValue("/a/q:b@k"), "2");
  // An unprefixed step takes the first b in document order, which is q:b.
  EXPECT_EQ(second.GetAttributeValue("/a/b@k"), "2");
  EXPECT_EQ(second.GetAttributeValue("/a/p:b@p:k"), "3");
  // q:b has only an unprefixed k, and a prefixed attribute step does not match it.
  EXPECT_FALSE(second.Exists("/a/q:b@q:k"));
}

// The default packet gets the attribute on its first rdf:Description (the Dublin Core one), with
// the namespace of "orvenna" declared there; setting it again replaces the value.
TEST(PDFMetaDataTest, SetsTheSignatureDataAttributeOnceOnTheFirstDescription) {
  // The default packet starts without the signature data attribute.
  TPDFMetaData metadata(TPDFMetaData::DefaultPacket());
  EXPECT_FALSE(metadata.Exists(SignatureDataPath));
  metadata.SetAttributeValue(SignatureDataPath, "first");
  // Setting twice must leave one attribute and one namespace declaration, checked by the counts
  // below, so the second call reuses both.
  metadata.SetAttributeValue(SignatureDataPath, "12/second/value");
  const std::string text = metadata.xml();
  EXPECT_EQ(Count(text, "orvenna:BSData="), 1) << text;
  EXPECT_EQ(Count(text, "xmlns:orvenna="), 1) << text;

  pugi::xml_document reread;
  ASSERT_TRUE(reread.load_string(text.c_str()));
  // Re-parsing checks the literal names: the attribute and its xmlns declaration are on the first
  // rdf:Description.
  pugi::xml_node first = reread.document_element().child("rdf:RDF").child("rdf:Description");
  EXPECT_STREQ(first.attribute("orvenna:BSData").value(), "12/second/value");
  EXPECT_EQ(first.attribute("xmlns:orvenna").value(), std::string(SignatureDataNamespace));
  // Children that were already there are kept.
  EXPECT_TRUE(first.child("dc:format"));
  // The written text reads back through a fresh TPDFMetaData.
  EXPECT_EQ(TPDFMetaData(text).GetAttributeValue(SignatureDataPath), "12/second/value");
}

TEST(PDFMetaDataTest, CreatesMissingElementsInTheNamespaceTheirPrefixHas) {
  TPDFMetaData metadata(Sample);
  // Creates rdf:made and an unprefixed plain element beneath rdf:RDF, plus the attribute v.
  metadata.SetAttributeValue("/x:xmpmeta/rdf:RDF/rdf:made/plain@orvenna:v", "1");
  // Same path again: the count of "<rdf:made" below shows the existing elements are reused, not
  // duplicated.
  metadata.SetAttributeValue("/x:xmpmeta/rdf:RDF/rdf:made/plain@orvenna:v", "2");
  // An unprefixed attribute needs no namespace declaration.
  metadata.SetAttributeValue("/x:xmpmeta/rdf:RDF/rdf:made/plain@bare", "3");
  // dc is declared on a sibling only: not in scope under rdf:RDF.
  metadata.SetAttributeValue("/x:xmpmeta/rdf:RDF/dc:other", "4");
  // A path without "@" sets the element's text.
  metadata.SetAttributeValue("/x:xmpmeta/rdf:RDF/rdf:Description/dc:format", "text/plain");
  const std::string text = metadata.xml();
  EXPECT_EQ(Count(text, "<rdf:made"), 1) << text;
  pugi::xml_document reread;
  ASSERT_TRUE(reread.load_string(text.c_str()));
  pugi::xml_node made = reread.document_element().child("rdf:RDF").child("rdf:made");
  // rdf is declared above, so the new element uses it; orvenna was not, so it is declared.
  EXPECT_FALSE(made.attribute("xmlns:rdf"));
  pugi::xml_node other = reread.document_element().child("rdf:RDF").child("dc:other");
  // A prefix not in scope is declared with SignatureDataNamespace, whatever the prefix is.
  EXPECT_EQ(other.attribute("xmlns:dc").value(), std::string(SignatureDataNamespace));
  EXPECT_STREQ(other.text().get(), "4");
  EXPECT_STREQ(made.child("plain").attribute("orvenna:v").value(), "2");
  EXPECT_EQ(made.child("plain").attribute("xmlns:orvenna").value(),
            std::string(SignatureDataNamespace));
  EXPECT_STREQ(made.child("plain").attribute("bare").value(), "3");
  EXPECT_EQ(metadata.GetAttributeValue("/x:xmpmeta/rdf:RDF/rdf:Description/dc:format"),
            "text/plain");
}

TEST(PDFMetaDataTest, RefusesWhatItCannotReadOrWrite) {
  // Unclosed and mismatched tags, two root elements, and bare text all make the constructor throw
  // ESignatureDataError.
  for (std::string_view bad : {"<x:xmpmeta>", "<a></b>", "<a/><b/>", "text"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(TPDFMetaData{bad}, ESignatureDataError);
  }
  // Parses, yet holds no element at all, so setting any path fails with this message.
  TPDFMetaData empty("<?xpacket begin=\"\"?><!-- nothing -->");
  try {
    empty.SetAttributeValue(SignatureDataPath, "x");
    ADD_FAILURE() << "set";
  } catch (const ESignatureDataError& error) {
    EXPECT_STREQ(error.what(), "Document is empty");
  }
  TPDFMetaData other("<other/>");
  // Setting SignatureDataPath under this root throws.
  EXPECT_THROW(other.SetAttributeValue(SignatureDataPath, "x"), ESignatureDataError);
  // A step holding a blank is not a valid name.
  EXPECT_THROW(other.SetAttributeValue("/other/bad name", "x"), ESignatureDataError);
  // An "@" with no attribute name after it is refused.
  EXPECT_THROW(other.SetAttributeValue("/other/a@", "x"), ESignatureDataError);
  EXPECT_NO_THROW(other.SetAttributeValue("/other/a@b", "x"));
  // Without a packet or declaration, xml() writes just the elements, with no added whitespace.
  EXPECT_EQ(other.xml(), "<other><a b=\"x\"/></other>");
}
