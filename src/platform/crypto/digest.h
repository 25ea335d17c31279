#pragma once

#include <string>
#include <string_view>

namespace scrivana::crypto {

// The SHA-256 digest of data: 32 raw bytes.
std::string Sha256(std::string_view data);

} // namespace scrivana::crypto
