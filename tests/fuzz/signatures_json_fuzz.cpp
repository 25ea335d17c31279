// Libraries: signing OpenSSL::Crypto
// The signatures JSON a tablet uploads, through the signer's reading of it: boxes, strokes, page
// selection and the form's coordinates file, on a three-page document. Whatever the bytes, the
// signer stamps and stores, skips boxes, or refuses the call with one of its error kinds; a
// stamped document saves and loads again, and the signature data it stored decrypts to exactly
// the bytes that came in. Each box's page selection, read on its own, stays within the pages.
#include "fuzz_support.h"
#include "platform/crypto/rsa_key.h"
#include "platform/json/object_json.h"
#include "platform/pdf/canvas.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_error.h"
#include "signing/pdf_signer.h"
#include "signing/signature_data.h"
#include "signing/signing_errors.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <string>

using namespace scrivana;

namespace {

struct TFixture {
  std::string Pdf;
  std::string PublicKeyPem;
  crypto::TPrivateKey PrivateKey;
  std::filesystem::path TemplatesFolder;
};

std::string Pem(EVP_PKEY* key, bool publicPart) {
  BIO* bio = BIO_new(BIO_s_mem());
  const int written =
      publicPart ? PEM_write_bio_PUBKEY(bio, key)
                 : PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  fuzz::Check(written == 1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

// Never destroyed: QPDF's and OpenSSL's own statics may be gone before a static fixture would be.
const TFixture& Fixture() {
  static const TFixture* fixture = [] {
    pdf::TPdfCanvas canvas(210, 297);
    canvas.DrawText({20, 20, 100, 10}, "Page 1", pdf::TFont{});
    canvas.AddPage(297, 210);
    canvas.DrawText({20, 20, 100, 10}, "Page 2", pdf::TFont{});
    canvas.AddPage(100, 100);
    canvas.DrawText({20, 20, 60, 10}, "Page 3", pdf::TFont{});
    EVP_PKEY* key = EVP_RSA_gen(2048);
    fuzz::Check(key != nullptr);
    const std::string privatePem = Pem(key, false);
    auto* made =
        new TFixture{canvas.FinishPdf(), Pem(key, true), crypto::TPrivateKey::FromPem(privatePem),
                     fuzz::MakeTempFolder("signatures-json-fuzz")};
    EVP_PKEY_free(key);
    std::ofstream(made->TemplatesFolder / "consent.json")
        << R"([{"name":"Patient","x":20,"y":200,"boundingbox":{"x":1,"y":-2.5,"w":60,"h":20}},
               {"name":"Witness","x":20},
               {"NAME":"dentist","X":120,"Y":40,"BoundingBox":{"X":0,"Y":0,"W":50,"H":15}}])";
    return made;
  }();
  return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TFixture& fixture = Fixture();
  const std::string_view signatures(reinterpret_cast<const char*>(data), size);

  const json::TJson parsed = json::ParseText(signatures);
  if (parsed.is_array())
    for (const json::TJson& box : parsed) {
      if (!box.is_object())
        continue;
      const auto page = box.find("page");
      try {
        for (int number : TPDFSigner::ResolvePages(page == box.end() ? nullptr : &*page, 3))
          fuzz::Check(number >= 1 && number <= 3);
      } catch (const ESignatureDataError&) {
      }
    }

  pdf::TPdfDocument document = pdf::TPdfDocument::Load(fixture.Pdf);
  try {
    TPDFSigner::StampSignatures(document, signatures, "consent", fixture.TemplatesFolder,
                                fixture.PublicKeyPem);
  } catch (const ESignatureDataError&) {
    return 0; // a refused call: too many stamps, an element that is not an object
  } catch (const pdf::EPdfError&) {
    return 0; // a placement beyond the numbers a PDF can hold
  }
  pdf::TPdfDocument again = pdf::TPdfDocument::Load(document.Save());
  fuzz::Check(again.PageCount() == 3);
  if (parsed.is_array())
    fuzz::Check(ReadSignatureData(again, fixture.PrivateKey) == signatures);
  else
    fuzz::Check(again.Xmp().empty());
  return 0;
}
