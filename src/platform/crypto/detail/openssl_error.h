#pragma once

#include <string>
#include <string_view>

namespace scrivana::crypto::detail {

// Empties the calling thread's OpenSSL error queue and gives its first reason ("" when empty).
std::string TakeOpenSslReason();

// Throws ECryptoError with what, followed by OpenSSL's reason when it gave one. The error queue
// is left empty either way, so a later failure does not report an old reason.
[[noreturn]] void ThrowCryptoError(std::string_view what);

} // namespace scrivana::crypto::detail
