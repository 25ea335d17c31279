#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace scrivana::test {

// A TCP port on 127.0.0.1 that nothing listens on right now (the kernel picks it).
std::uint16_t FreeLoopbackPort();

// Whether something accepts connections on 127.0.0.1:port.
bool IsListening(std::uint16_t port);

// Sends bytes as they are on a new connection to 127.0.0.1:port, shuts the sending side when
// closeAfterSend is set, and returns everything received until the server closes or the timeout
// passes. For requests that no HTTP client library would send.
std::string SendRaw(std::uint16_t port, std::string_view bytes, bool closeAfterSend = false,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace scrivana::test
