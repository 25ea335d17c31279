#pragma once

#include "platform/errors/service_error.h"

#include <string>

namespace scrivana {

// Signature data that cannot be stored or read back: an XMP packet that is not well-formed or
// whose root is not the one a path names, encrypted text that does not have its three fields,
// a value that does not decrypt with the key given, a PDF without the data.
class ESignatureDataError : public EServiceError {
public:
  explicit ESignatureDataError(const std::string& message)
      : EServiceError("ESignatureDataError", message) {}
};

} // namespace scrivana

namespace scrivana {

// The server cannot sign: the certificate, its password or the signature data public key is
// missing or does not load. The message names what is wrong and where it was looked for; it
// never holds the password.
class ESigningError : public EServiceError {
public:
  explicit ESigningError(const std::string& message) : EServiceError("ESigningError", message) {}
};

} // namespace scrivana
