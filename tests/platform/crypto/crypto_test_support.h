/*
 * Converts between raw bytes and lowercase hex text so that binary results can be compared in
 * tests.
 */
#pragma once

#include <string>
#include <string_view>

namespace scrivana::test {

// Reads two digits at a time, and an odd final digit is ignored, so "abc" gives the single byte
// 0xab.
inline std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

inline std::string ToHex(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += Digits[c >> 4];
    hex += Digits[c & 15];
  }
  return hex;
}

} // namespace scrivana::test
