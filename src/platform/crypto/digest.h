#pragma once

#include <string>
#include <string_view>

namespace scrivana::crypto {

// The SHA-256 digest of data: 32 raw bytes.
std::string Sha256(std::string_view data);
// The SHA-256 digest of first followed by second, without joining them.
std::string Sha256(std::string_view first, std::string_view second);
// The SHA-1 digest of data: 20 raw bytes. Only where a format names it (a PDF security store
// keys its entries by it); never for anything that must resist collisions.
std::string Sha1(std::string_view data);

} // namespace scrivana::crypto
