// Libraries: signing
// XMP packets and paths from outside: the first line is a path, the rest the packet. Whatever
// reads, writes back as a packet that reads again, and a value set by a path is found by it.
#include "fuzz_support.h"
#include "signing/pdf_meta_data.h"
#include "signing/signature_data.h"
#include "signing/signing_errors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace scrivana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view path =
      newline == std::string_view::npos ? input : input.substr(0, newline);
  const std::string_view packet =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  std::string written;
  try {
    TPDFMetaData metadata(packet);
    if (metadata.Exists(path) != metadata.Exists(path))
      std::abort();
    metadata.GetAttributeValue(path);
    for (std::string_view target : {path, SignatureDataPath}) {
      try {
        metadata.SetAttributeValue(target, "12/value&<\"'>");
        fuzz::Check(metadata.Exists(target));
        fuzz::Check(metadata.GetAttributeValue(target) == "12/value&<\"'>");
      } catch (const ESignatureDataError&) {
      }
    }
    written = metadata.xml();
  } catch (const ESignatureDataError&) {
    return 0;
  }
  const TPDFMetaData again(written);
  fuzz::Check(again.xml() == written);
  return 0;
}
