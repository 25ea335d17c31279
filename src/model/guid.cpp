/*
 * Converts a TGuid to and from its 38-character braced form. Both directions walk text positions 1
 * to 36, treat 9, 14, 19 and 24 as hyphens, and take two hexadecimal digits per byte: 32 digits
 * make 16 bytes.
 */
#include "model/guid.h"

namespace scrivana {

namespace {

// Positions of the hyphens in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr bool IsHyphenAt(std::size_t i) {
  return i == 9 || i == 14 || i == 19 || i == 24;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

} // namespace

std::string TGuid::ToString() const {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text = "{";
  std::size_t byte = 0;
  for (std::size_t i = 1; i < 37; ++i) {
    if (IsHyphenAt(i)) {
      text += '-';
      continue;
    }
    // The high nibble comes first: byte 0xA5 gives "A5".
    text += Digits[Bytes[byte] >> 4];
    text += Digits[Bytes[byte] & 0x0F];
    ++byte;
    // Together with the loop's own increment, this advances two positions per byte.
    ++i;
  }
  return text + "}";
}

std::optional<TGuid> TGuid::TryParse(std::string_view text) {
  // The exact length of 38 keeps text[i + 1] in range: the largest i is 35, so i + 1 is 36.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}')
    return std::nullopt;
  TGuid guid;
  std::size_t byte = 0;
  for (std::size_t i = 1; i < 37; ++i) {
    if (IsHyphenAt(i)) {
      if (text[i] != '-')
        return std::nullopt;
      continue;
    }
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    // "a5" and "A5" both give 0xA5.
    guid.Bytes[byte++] = std::uint8_t(high << 4 | low);
    ++i;
  }
  return guid;
}

} // namespace scrivana
