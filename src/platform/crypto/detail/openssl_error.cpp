/*
 * Turns OpenSSL's per-thread error queue into ECryptoError messages, keeping the oldest queued
 * reason and discarding the rest.
 */
#include "platform/crypto/detail/openssl_error.h"

#include "platform/crypto/crypto_error.h"

#include <openssl/err.h>

namespace scrivana::crypto::detail {

std::string TakeOpenSslReason() {
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0)
    return {};
  // Null for codes with no registered reason; the full error string, cut to 255 characters, stands
  // in.
  const char* reason = ERR_reason_error_string(first);
  if (reason != nullptr)
    return reason;
  char text[256];
  ERR_error_string_n(first, text, sizeof text);
  return text;
}

void ThrowCryptoError(std::string_view what) {
  std::string message(what);
  const std::string reason = TakeOpenSslReason();
  if (!reason.empty())
    message += ": " + reason;
  throw ECryptoError(message);
}

} // namespace scrivana::crypto::detail
