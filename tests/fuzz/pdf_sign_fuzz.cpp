// Libraries: platform_pdf platform_crypto
// Hostile PDF bytes through what the signer does: load, read the XMP, stamp an overlay and an image
// on a page, replace the XMP, sign. Each step gives an error kind or a result; a signed result
// loads again and counts as signed.
#include "fuzz_support.h"
#include "platform/crypto/signing_identity.h"
#include "platform/pdf/canvas.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <string>

using namespace scrivana;

namespace {

// A throwaway EC identity made in memory: faster to sign with than RSA, and nothing on disk.
crypto::TSigningIdentity MakeIdentity() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Fuzz"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  PKCS12* p12 = PKCS12_create("fuzz", nullptr, key, certificate, nullptr, 0, 0, 0, 0, 0);
  unsigned char* der = nullptr;
  const int size = i2d_PKCS12(p12, &der);
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  PKCS12_free(p12);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return crypto::TSigningIdentity::FromPkcs12(bytes, crypto::TSecret(std::string("fuzz")));
}

// Never destroyed: QPDF's own statics may be gone by the time a static document would be. Not
// const: stamping from it changes it (the fuzzer runs on one thread).
pdf::TPdfDocument& Overlay() {
  static pdf::TPdfDocument* overlay = [] {
    pdf::TPdfCanvas canvas(100, 50);
    canvas.DrawText({5, 5, 90, 40}, "Stamp", pdf::TFont{});
    return new pdf::TPdfDocument(canvas.Finish());
  }();
  return *overlay;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::TSigningIdentity* identity = new crypto::TSigningIdentity(MakeIdentity());
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string signedPdf;
  try {
    pdf::TPdfDocument document = pdf::TPdfDocument::Load(std::move(bytes));
    // The signer reads the metadata before it replaces it.
    document.Xmp();
    if (document.PageCount() > 0) {
      const int page = document.PageCount();
      const pdf::TPageGeometry geometry = document.PageGeometry(page);
      document.StampPage(page, Overlay(), 1,
                         {1, 1, geometry.VisibleWidthMm(), geometry.VisibleHeightMm()});
      pdf::TRasterImage image(3, 2, pdf::TPixelFormat::GreyAlpha);
      image.Pixel(1, 1)[1] = 255;
      document.DrawImage(1, document.AddImage(image), {10, 10, 30, 20});
    }
    document.SetXmp("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    pdf::TPdfSignatureOptions options;
    options.FieldName = "Scrivana Signature";
    if (document.PageCount() > 0)
      signedPdf = document.SaveSigned(options, *identity);
  } catch (const pdf::EPdfError&) {
    return 0;
  }
  if (!signedPdf.empty()) {
    pdf::TPdfDocument again = pdf::TPdfDocument::Load(signedPdf);
    fuzz::Check(again.HasSignatures());
    fuzz::Check(again.Xmp() == "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  }
  return 0;
}
