/*
 * Tests storing signature data in a PDF's XMP packet with an RSA public key and reading it back
 * with the matching private key. Each test loads a one-page PDF and calls StoreSignatureData. It
 * then inspects the packet through the document, through pdfinfo on the saved bytes, or through
 * ReadSignatureData. The keyed fixture provides the key PEMs, the certificate files and the
 * temporary folder the helpers write to. The cases cover a PDF without XMP, a second store over
 * the first, a packet the PDF already has, packets and keys that must be refused without change,
 * the read errors, and a digital signature applied after storing.
 */
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/rsa_key.h"
#include "platform/crypto/signing_identity.h"
#include "platform/pdf/pdf_document.h"
#include "signing/pdf_meta_data.h"
#include "signing/signature_data.h"
#include "signing/signing_errors.h"
#include "signing/signing_test_support.h"
#include "support/service_process.h"

#include <pugixml.hpp>

using namespace scrivana;

namespace {

// Adds two helpers to the keyed fixture: a private key parsed from its PEM, and the XMP of saved
// PDF bytes as pdfinfo prints it.
class SignatureDataTest : public test::TKeyedTest {
protected:
  crypto::TPrivateKey PrivateKey() { return crypto::TPrivateKey::FromPem(PrivatePem()); }
  std::string PdfinfoMeta(const std::string& bytes) {
    // pdfinfo reads a path, so the bytes go through a file in the fixture's folder; each call
    // overwrites meta.pdf.
    FFolder.Write("meta.pdf", bytes);
    return test::RunTool("pdfinfo", {"-meta", (FFolder / "meta.pdf").string()});
  }
};

// Non-ASCII characters, a JSON escape and a trailing CRLF make the round trip show that the data
// comes back byte for byte, not merely as equivalent JSON.
const std::string Signatures =
    "[{\"field\":\"Patient signature\",\"page\":\"last\",\"signature\":[{\"mx\":10,\"my\":12,"
    "\"lx\":40,\"ly\":30}],\"position\":{\"x\":20,\"y\":250},\"size_pdf\":{\"w\":60,\"h\":20},"
    "\"size\":{\"w\":300,\"h\":100},\"note\":\"Ünïcödé \\u00e9\"}]\r\n";

} // namespace

// A PDF without metadata gets the default packet with the attribute; what pdfinfo shows is
// well-formed and the private key gives back the uploaded bytes exactly.
TEST_F(SignatureDataTest, StoresTheEncryptedSignaturesInTheDefaultPacket) {
  pdf::TPdfDocument document = pdf::TPdfDocument::Load(test::OnePagePdf());
  // Precondition: the loaded PDF has no XMP, so the store has to create the default packet itself.
  ASSERT_EQ(document.Xmp(), "");
  StoreSignatureData(document, Signatures, PublicPem());
  const std::string saved = document.Save();

  const std::string meta = PdfinfoMeta(saved);
  EXPECT_NE(meta.find("orvenna:BSData=\"344/"), std::string::npos) << meta;
  EXPECT_NE(meta.find("xmlns:orvenna=\"urn:scrivana:signature-data:1.0\""), std::string::npos);
  EXPECT_NE(meta.find("<dc:format>application/pdf</dc:format>"), std::string::npos);
  pugi::xml_document parsed;
  // pugixml accepting the saved packet shows that adding the attribute left well-formed XML.
  EXPECT_TRUE(parsed.load_string(pdf::TPdfDocument::Load(saved).Xmp().c_str()));

  pdf::TPdfDocument reloaded = pdf::TPdfDocument::Load(saved);
  EXPECT_EQ(ReadSignatureData(reloaded, PrivateKey()), Signatures);
}

TEST_F(SignatureDataTest, ReplacesSignatureDataAlreadyThere) {
  pdf::TPdfDocument document = pdf::TPdfDocument::Load(test::OnePagePdf());
  StoreSignatureData(document, "[1]", PublicPem());
  pdf::TPdfDocument again = pdf::TPdfDocument::Load(document.Save());
  StoreSignatureData(again, "[2]", PublicPem());
  const std::string xmp = again.Xmp();
  // find and rfind agree only when the attribute occurs once, so the second store replaced the
  // first instead of adding beside it.
  EXPECT_EQ(xmp.find("orvenna:BSData"), xmp.rfind("orvenna:BSData")) << xmp;
  EXPECT_EQ(ReadSignatureData(again, PrivateKey()), "[2]");
}

// Keeps the packet a PDF already has, blanks and other properties included.
TEST_F(SignatureDataTest, AddsToThePacketADocumentHas) {
  const std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n  <rdf:Description "
      "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:CreatorTool=\"Tablet\"/>\n "
      "</rdf:RDF>\n</x:xmpmeta>";
  pdf::TPdfDocument document = pdf::TPdfDocument::Load(test::OnePagePdf());
  document.SetXmp(packet);
  StoreSignatureData(document, "[]", PublicPem());
  const std::string xmp = document.Xmp();
  EXPECT_NE(xmp.find("xmp:CreatorTool=\"Tablet\""), std::string::npos);
  // The 25 characters are a newline, the indented closing rdf:RDF tag, another newline and the
  // closing x:xmpmeta tag, so the packet's own layout is kept to its end.
  EXPECT_EQ(xmp.substr(xmp.size() - 25), "\n </rdf:RDF>\n</x:xmpmeta>");
  EXPECT_EQ(ReadSignatureData(document, PrivateKey()), "[]");
}

TEST_F(SignatureDataTest, FailsOnPacketsAndKeysItCannotUse) {
  struct TCase {
    std::string name;
    std::string packet;
  };
  const TCase cases[] = {{"not well-formed", "<x:xmpmeta><rdf:RDF></x:xmpmeta>"},
                         {"another root", "<metadata><rdf:RDF/></metadata>"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    pdf::TPdfDocument document = pdf::TPdfDocument::Load(test::OnePagePdf());
    document.SetXmp(c.packet);
    EXPECT_THROW(StoreSignatureData(document, "[]", PublicPem()), ESignatureDataError);
    // A refused packet is left exactly as it was, so a failed store leaves no half-written
    // metadata.
    EXPECT_EQ(document.Xmp(), c.packet) << "nothing changed";
  }
  pdf::TPdfDocument document = pdf::TPdfDocument::Load(test::OnePagePdf());
  // Passing the private PEM where the public key belongs fails in the crypto layer, and the
  // document still has no XMP afterwards.
  EXPECT_THROW(StoreSignatureData(document, "[]", PrivatePem()), crypto::ECryptoError);
  EXPECT_EQ(document.Xmp(), "");
}

TEST_F(SignatureDataTest, ReadingSaysWhatIsMissing) {
  pdf::TPdfDocument document = pdf::TPdfDocument::Load(test::OnePagePdf());
  try {
    ReadSignatureData(document, PrivateKey());
    ADD_FAILURE() << "read";
  } catch (const ESignatureDataError& error) {
    EXPECT_STREQ(error.what(), "The PDF has no XMP metadata");
  }
  // The default packet is XMP without signature data, which leads to the second, distinct message.
  document.SetXmp(TPDFMetaData::DefaultPacket());
  try {
    ReadSignatureData(document, PrivateKey());
    ADD_FAILURE() << "read";
  } catch (const ESignatureDataError& error) {
    EXPECT_STREQ(error.what(), "The PDF holds no signature data");
  }
}

// What the signer does: signature data into the XMP, then a digital signature over it all.
TEST_F(SignatureDataTest, SurvivesSigning) {
  pdf::TPdfDocument document = pdf::TPdfDocument::Load(test::OnePagePdf());
  StoreSignatureData(document, Signatures, PublicPem());
  pdf::TPdfSignatureOptions options;
  options.FieldName = "Scrivana Signature";
  const std::string signedPdf = document.SaveSigned(
      options, crypto::TSigningIdentity::FromPkcs12(test::ReadFile(FKeys->Pkcs12),
                                                    crypto::TSecret(std::string(FKeys->Password))));
  FFolder.Write("signed.pdf", signedPdf);
  const std::string report =
      test::RunProgram("/usr/bin/pdfsig", {(FFolder / "signed.pdf").string()}).Stdout;
  EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
  pdf::TPdfDocument reloaded = pdf::TPdfDocument::Load(signedPdf);
  // Reading the data back from the signed file shows that the signed save kept the XMP stored
  // before it.
  EXPECT_EQ(ReadSignatureData(reloaded, PrivateKey()), Signatures);
}
