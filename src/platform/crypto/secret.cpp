#include "platform/crypto/secret.h"

#include <openssl/crypto.h>
#include <utility>

namespace scrivana::crypto {

void Wipe(std::string& text) {
  // Up to the capacity: a value that was longer once may still sit beyond size().
  text.resize(text.capacity());
  if (!text.empty())
    OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

TSecret::TSecret(std::string&& value) {
  // Copied rather than moved: a short value lives inside the string object itself, and moving
  // would leave that copy behind in value.
  FBytes.assign(value.data(), value.size());
  Wipe(value);
}

TSecret::TSecret(const char* data, std::size_t size) : FBytes(data, size) {}

TSecret::TSecret(TSecret&& other) noexcept {
  FBytes.assign(other.FBytes.data(), other.FBytes.size());
  Wipe(other.FBytes);
}

TSecret& TSecret::operator=(TSecret&& other) noexcept {
  if (this != &other) {
    Wipe(FBytes);
    FBytes.assign(other.FBytes.data(), other.FBytes.size());
    Wipe(other.FBytes);
  }
  return *this;
}

TSecret::~TSecret() {
  Wipe(FBytes);
}

} // namespace scrivana::crypto
