#pragma once

#include "platform/errors/service_error.h"

#include <string>

namespace scrivana::crypto {

// A cryptographic step that failed: a key or certificate that does not load, a wrong password,
// a ciphertext that does not decrypt, text that is not Base64. The message names the step and
// carries OpenSSL's reason when there is one; it never holds key material or passwords.
class ECryptoError : public EServiceError {
public:
  explicit ECryptoError(const std::string& message) : EServiceError("ECryptoError", message) {}
};

} // namespace scrivana::crypto
