/*
 * Builds a Content-Disposition attachment header for any byte string: a quoted ASCII filename that
 * every client reads, plus an RFC 8187 filename* holding the percent-encoded UTF-8 name when any
 * byte is non-ASCII. Utf8SequenceLength decides which bytes are kept as valid UTF-8; each invalid
 * byte becomes U+FFFD.
 */
#include "platform/http/content_disposition.h"

#include <cstdint>

namespace scrivana::http {

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// The length of the well-formed UTF-8 sequence at the start of text (RFC 3629: no overlong form,
// no surrogate, nothing past U+10FFFF); 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t codePoint = 0;
  std::uint32_t smallest = 0;
  // 0xC0, 0xC1 and leads above 0xF4 can only start overlong or out-of-range sequences, so they
  // fall to the else branch. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, at least 0x80, so the
  // length is 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  // Example: E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 decodes to
  // 0xD800, a surrogate, and is refused too.
  if (codePoint < smallest || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// RFC 8187 attr-char: what a filename* value may hold without percent-encoding.
bool IsAttrChar(unsigned char byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
      (byte >= '0' && byte <= '9')) {
    return true;
  }
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(byte)) != std::string_view::npos;
}

void AppendPercentEncoded(std::string& out, std::string_view bytes) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsAttrChar(byte)) {
      out += c;
    } else {
      out += '%';
      out += Hex[byte >> 4];
      out += Hex[byte & 0xF];
    }
  }
}

} // namespace

std::string AttachmentDisposition(std::string_view fileName) {
  std::string fallback;
  std::string extended; // the name as UTF-8, before percent-encoding
  bool beyondAscii = false;
  for (std::size_t i = 0; i < fileName.size();) {
    const auto byte = static_cast<unsigned char>(fileName[i]);
    if (byte < 0x80) {
      // Controls become '_' in both forms, while a quote or backslash is escaped only in the
      // quoted form; in filename* they are percent-encoded.
      const char c = IsControl(byte) ? '_' : fileName[i];
      if (c == '"' || c == '\\') {
        fallback += '\\';
      }
      fallback += c;
      extended += c;
      ++i;
      continue;
    }
    beyondAscii = true;
    // One '_' stands for each whole sequence or each invalid byte, so "Café.pdf" gives
    // filename="Caf_.pdf" and filename*=UTF-8''Caf%C3%A9.pdf.
    fallback += '_';
    if (const std::size_t length = Utf8SequenceLength(fileName.substr(i)); length != 0) {
      extended += fileName.substr(i, length);
      i += length;
    } else {
      extended += ReplacementCharacter;
      ++i;
    }
  }

  std::string value = "attachment; filename=\"";
  value += fallback;
  value += '"';
  if (beyondAscii) {
    value += "; filename*=UTF-8''";
    AppendPercentEncoded(value, extended);
  }
  return value;
}

void SetAttachmentFileName(THttpHeaders& headers, std::string_view fileName) {
  headers.Set("Content-Disposition", AttachmentDisposition(fileName));
}

} // namespace scrivana::http
