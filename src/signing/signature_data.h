#pragma once

#include <string>
#include <string_view>

namespace scrivana {

namespace crypto {
class TPrivateKey;
}
namespace pdf {
class TPdfDocument;
}

// The namespace bound to the prefix "orvenna" in the XMP of signed PDFs; whoever reads the
// signature data back looks for its attribute in this namespace.
inline constexpr std::string_view SignatureDataNamespace = "urn:scrivana:signature-data:1.0";
// Where the encrypted signature data sits in the XMP packet.
inline constexpr std::string_view SignatureDataPath =
    "/x:xmpmeta/rdf:RDF/rdf:Description@orvenna:BSData";

// Encrypts signatures (the raw bytes of the uploaded signatures JSON) with the public key in
// publicKeyPem (TEncryptor) and writes the text as the attribute "orvenna:BSData" of the first
// rdf:Description of document's XMP, which is the default packet when the document has none
// (or only blanks). An attribute already there is replaced. Throws ESignatureDataError for a
// packet that is not well-formed or whose root is not x:xmpmeta, ECryptoError for a key that
// does not load.
void StoreSignatureData(pdf::TPdfDocument& document, std::string_view signatures,
                        std::string_view publicKeyPem);

// The signatures bytes StoreSignatureData stored in document, decrypted with privateKey. Throws
// ESignatureDataError when the document has no XMP, no such attribute, or a value that does not
// decrypt with this key.
std::string ReadSignatureData(pdf::TPdfDocument& document, const crypto::TPrivateKey& privateKey);

} // namespace scrivana
