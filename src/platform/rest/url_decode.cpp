/*
 * Percent-decodes URL text byte by byte: a valid %XX escape becomes its byte, + becomes a blank
 * when asked, and a malformed escape is copied unchanged.
 */
#include "platform/rest/url_decode.h"

namespace scrivana::rest {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace

std::string UrlDecode(std::string_view text, bool plusAsBlank) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For "a%2Fb", high 2 and low 15 give byte 47, and i then skips both digits.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += (plusAsBlank && c == '+') ? ' ' : c;
  }
  return decoded;
}

} // namespace scrivana::rest
