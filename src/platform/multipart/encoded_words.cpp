/*
 * Decodes RFC 2047 encoded words in header values into UTF-8. DecodeEncodedWords copies the text,
 * and at each "=?" TryDecodeWord splits out charset, encoding letter and encoded text. The text is
 * decoded by Q hex escapes or by OpenSSL base64, and the bytes go to CharsetToUtf8. That function
 * handles UTF-8, US-ASCII and Latin-1 itself and hands other names to an ICU converter that
 * refuses invalid bytes. Any failure along this path yields nothing, and the word is then copied
 * as written.
 */
#include "platform/multipart/encoded_words.h"

#include "platform/text/ascii_text.h"

#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

namespace scrivana::multipart {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

std::optional<std::string> DecodeQ(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // In Q encoding '_' stands for a space.
    if (c == '_') {
      out += ' ';
    } else if (c == '=') {
      // An escape needs two characters after '='; for "a=4", i is 1 and 1 + 2 reaches the size, so
      // the whole word is refused.
      if (i + 2 >= text.size())
        return std::nullopt;
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0)
        return std::nullopt;
      // "=C3" gives 12 * 16 + 3 = 195, the byte 0xC3.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> DecodeB(std::string_view text) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      &EVP_ENCODE_CTX_free);
  if (!ctx)
    return std::nullopt;
  // Every 4 characters give at most 3 bytes; the final call may flush up to 3 more.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  EVP_DecodeInit(ctx.get());
  int written = 0;
  // EVP_DecodeUpdate returns a negative value for characters outside base64.
  if (EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0)
    return std::nullopt;
  int last = 0;
  if (EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &last) < 0)
    return std::nullopt;
  // Only the bytes actually written by both calls are kept.
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A Latin-1 byte is its own code point: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct TEncodedWord {
  std::size_t Length = 0; // of the whole word, "=?" to "?=" included
  std::string Decoded;
};

// An encoded word starting at text[0] ("=?"), when it is one that decodes.
std::optional<TEncodedWord> TryDecodeWord(std::string_view text) {
  // The search starts at 2, past "=?". The character after the charset's '?' must be followed by
  // another '?', so the encoding is exactly one letter: in "=?utf-8?Q?caf=E9?=", charsetEnd is 7,
  // the letter is at 8 and the text starts at 10.
  const std::size_t charsetEnd = text.find('?', 2);
  if (charsetEnd == std::string_view::npos || charsetEnd + 2 >= text.size() ||
      text[charsetEnd + 2] != '?')
    return std::nullopt;
  const std::size_t textStart = charsetEnd + 3;
  const std::size_t textEnd = text.find("?=", textStart);
  if (textEnd == std::string_view::npos)
    return std::nullopt;
  std::string_view charset = text.substr(2, charsetEnd - 2);
  const std::string_view encoded = text.substr(textStart, textEnd - textStart);
  // An empty charset or any blank or line break inside the encoded text refuses the word.
  if (charset.empty() || encoded.find_first_of(" \t\r\n") != std::string_view::npos)
    return std::nullopt;
  // A language suffix ("utf-8*en") does not change the charset.
  charset = charset.substr(0, charset.find('*'));

  std::optional<std::string> bytes;
  switch (text[charsetEnd + 1]) {
  case 'Q':
  case 'q':
    bytes = DecodeQ(encoded);
    break;
  case 'B':
  case 'b':
    bytes = DecodeB(encoded);
    break;
  default:
    return std::nullopt;
  }
  if (!bytes)
    return std::nullopt;
  std::optional<std::string> utf8 = CharsetToUtf8(charset, *bytes);
  if (!utf8)
    return std::nullopt;
  // The word's length runs to just after the first "?=" following the encoded text.
  return TEncodedWord{textEnd + 2, std::move(*utf8)};
}

} // namespace

std::optional<std::string> CharsetToUtf8(std::string_view charset, std::string_view bytes) {
  // Names are matched ignoring case, and for these three charsets the bytes are returned as they
  // are.
  if (text::EqualsIgnoreCase(charset, "utf-8") || text::EqualsIgnoreCase(charset, "utf8") ||
      text::EqualsIgnoreCase(charset, "us-ascii"))
    return std::string(bytes);
  if (text::EqualsIgnoreCase(charset, "iso-8859-1") || text::EqualsIgnoreCase(charset, "latin1"))
    return Latin1ToUtf8(bytes);

  // Only names of the shape of registered charset names reach ICU, which reads "," options and
  // path separators in a converter name as more than a name.
  if (charset.size() > 64 ||
      charset.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                "-_.:+()") != std::string_view::npos)
    return std::nullopt;
  const std::string name(charset);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> from(ucnv_open(name.c_str(), &status),
                                                          &ucnv_close);
  if (U_FAILURE(status) || !from)
    return std::nullopt;
  // Refuse bytes that are not valid in the charset instead of inventing substitutes.
  ucnv_setToUCallBack(from.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status) || bytes.size() > static_cast<std::size_t>(INT32_MAX))
    return std::nullopt;

  const auto length = static_cast<int32_t>(bytes.size());
  // A call with no buffer only measures, and it reports U_BUFFER_OVERFLOW_ERROR, which is expected
  // here.
  const int32_t units = ucnv_toUChars(from.get(), nullptr, 0, bytes.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
    return std::nullopt;
  std::u16string utf16(static_cast<std::size_t>(units), u'\0');
  // The status is reset because ICU calls do nothing when given a status that already holds an
  // error.
  status = U_ZERO_ERROR;
  ucnv_toUChars(from.get(), utf16.data(), units, bytes.data(), length, &status);
  if (U_FAILURE(status))
    return std::nullopt;

  int32_t utf8Length = 0;
  // The same measuring step, this time for the UTF-8 length.
  u_strToUTF8(nullptr, 0, &utf8Length, utf16.data(), units, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
    return std::nullopt;
  std::string out(static_cast<std::size_t>(utf8Length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), utf8Length, nullptr, utf16.data(), units, &status);
  if (U_FAILURE(status))
    return std::nullopt;
  return out;
}

std::string DecodeEncodedWords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // Where the blanks after the last decoded word start in out, if the last thing was one; npos
  // otherwise. (Not an optional: g++ 12 then warns of a read it cannot follow.)
  constexpr std::size_t NoWord = std::string::npos;
  // After each decoded word this marks where its output ends; any non-blank copied later resets
  // it.
  std::size_t blanksAfterWord = NoWord;
  while (pos < text.size()) {
    // compare with a count past the end compares a shorter piece, so a lone '=' at the end does
    // not match.
    if (text.compare(pos, 2, "=?") == 0) {
      if (std::optional<TEncodedWord> word = TryDecodeWord(text.substr(pos))) {
        // The blanks copied since the previous decoded word are cut off: "=?utf-8?Q?a?=
        // =?utf-8?Q?b?=" gives "ab", while "=?utf-8?Q?a?= x" keeps its space.
        if (blanksAfterWord != NoWord)
          out.resize(blanksAfterWord);
        out += word->Decoded;
        pos += word->Length;
        blanksAfterWord = out.size();
        continue;
      }
    }
    // When "=?" does not start a decodable word, only its '=' is copied here, and scanning resumes
    // at the '?'.
    const char c = text[pos++];
    out += c;
    if (c != ' ' && c != '\t')
      blanksAfterWord = NoWord;
  }
  return out;
}

} // namespace scrivana::multipart
