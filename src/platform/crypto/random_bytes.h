#pragma once

#include <cstddef>
#include <string>

namespace scrivana::crypto {

// count bytes from the system's cryptographic random source (OpenSSL's DRBG, seeded by the
// kernel); every value 0 to 255 is equally likely. Throws ECryptoError when the source fails.
std::string RandomBytes(std::size_t count);

} // namespace scrivana::crypto
