// Libraries: platform_access
// The "Authorization" header as a caller sends it: a credential is read only from a Bearer
// header, is a non-empty view into the header holding token characters only (no blank, quote,
// control character or NUL), with "=" only at its end, and never longer than 4096 characters.
#include "fuzz_support.h"
#include "platform/access/bearer_credential.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace scrivana;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  const auto credential = access::ReadBearerCredential(header);
  if (!credential)
    return 0;
  Check(!credential->empty() && credential->size() <= 4096);
  Check(credential->data() >= header.data() &&
        credential->data() + credential->size() <= header.data() + header.size());
  Check(header.size() > 7 && (header[0] | 0x20) == 'b');
  bool padding = false;
  for (const char c : *credential) {
    const bool token = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    Check(token || c == '=');
    Check(!padding || c == '=');
    padding = padding || c == '=';
  }
  return 0;
}
