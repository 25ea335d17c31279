#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivana {

// A 128-bit identifier kept as its 16 bytes in text order.
struct TGuid {
  std::array<std::uint8_t, 16> Bytes{};

  // The registry form: braces, upper-case hexadecimal, hyphens; 38 characters.
  std::string ToString() const;
  // Reads the registry form, hexadecimal in either case; empty for any other text.
  static std::optional<TGuid> TryParse(std::string_view text);

  friend bool operator==(const TGuid&, const TGuid&) = default;
};

} // namespace scrivana
