// Libraries: platform_pdf platform_crypto
// Signature reports of hostile PDF bytes: an error kind or a report, never a crash.
#include "fuzz_support.h"
#include "platform/pdf/pdf_error.h"
#include "platform/pdf/pdf_verification.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace scrivana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const pdf::TPdfVerification report = pdf::VerifyPdfSignatures(bytes, nullptr);
    fuzz::Check(!report.Revisions.empty() && report.Length == size);
    for (const pdf::TPdfSignatureCheck& check : report.Signatures)
      fuzz::Check(check.Revision <= static_cast<int>(report.Revisions.size()));
  } catch (const pdf::EPdfError&) {
  }
  return 0;
}
