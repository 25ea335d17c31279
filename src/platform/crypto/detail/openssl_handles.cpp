/*
 * Wraps caller bytes in a read-only OpenSSL memory BIO, refusing sizes that the int length
 * parameter cannot hold.
 */
#include "platform/crypto/detail/openssl_handles.h"

#include "platform/crypto/detail/openssl_error.h"

#include <climits>

namespace scrivana::crypto::detail {

TBio MemoryBio(const void* data, std::size_t size) {
  if (size > INT_MAX)
    ThrowCryptoError("input too large");
  TBio bio(BIO_new_mem_buf(data, static_cast<int>(size)));
  if (!bio)
    ThrowCryptoError("cannot make a memory BIO");
  return bio;
}

} // namespace scrivana::crypto::detail
