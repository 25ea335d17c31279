/*
 * Fills a string with cryptographic random bytes from RAND_bytes.
 */
#include "platform/crypto/random_bytes.h"

#include "platform/crypto/detail/openssl_error.h"

#include <algorithm>
#include <climits>
#include <openssl/rand.h>

namespace scrivana::crypto {

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t offset = 0; offset < count;) {
    // RAND_bytes takes an int length, so larger requests are filled in INT_MAX-sized pieces; a
    // count of 0 skips the loop and returns an empty string.
    const std::size_t chunk = std::min<std::size_t>(count - offset, INT_MAX);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + offset),
                   static_cast<int>(chunk)) != 1)
      detail::ThrowCryptoError("the random source failed");
    offset += chunk;
  }
  return bytes;
}

} // namespace scrivana::crypto
