/*
 * Encrypts the signatures into an attribute of a PDF's XMP packet and reads them back.
 * StoreSignatureData falls back to a default packet when the document has none. ReadSignatureData
 * refuses a packet without the attribute before decrypting with the matching private key.
 */
#include "signing/signature_data.h"

#include "platform/pdf/pdf_document.h"
#include "signing/encryptor.h"
#include "signing/pdf_meta_data.h"
#include "signing/signing_errors.h"

namespace scrivana {
namespace {

// True for an empty text or one holding only bytes at or below the space character; the unsigned
// cast keeps bytes from 0x80 up counting as content.
bool IsBlankOrControl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > ' ')
      return false;
  return true;
}

} // namespace

void StoreSignatureData(pdf::TPdfDocument& document, std::string_view signatures,
                        std::string_view publicKeyPem) {
  std::string packet = document.Xmp();
  if (IsBlankOrControl(packet))
    packet = TPDFMetaData::DefaultPacket();
  TPDFMetaData metadata(packet);
  metadata.SetAttributeValue(SignatureDataPath, TEncryptor::Encrypt(signatures, publicKeyPem));
  document.SetXmp(metadata.xml());
}

std::string ReadSignatureData(pdf::TPdfDocument& document, const crypto::TPrivateKey& privateKey) {
  const std::string packet = document.Xmp();
  if (IsBlankOrControl(packet))
    throw ESignatureDataError("The PDF has no XMP metadata");
  const TPDFMetaData metadata(packet);
  if (!metadata.Exists(SignatureDataPath))
    throw ESignatureDataError("The PDF holds no signature data");
  return TEncryptor::Decrypt(metadata.GetAttributeValue(SignatureDataPath), privateKey);
}

} // namespace scrivana
