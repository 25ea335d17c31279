#pragma once

#include "platform/http/http_types.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace scrivana::http {

// The certificate and key an HTTPS port is served with, both PEM files: the certificate file holds
// the server's certificate first and any intermediate certificates after it; the key is not
// encrypted.
struct TTlsFiles {
  std::filesystem::path CertificateFile;
  std::filesystem::path KeyFile;
};

// HTTP/1.1 server: one event loop run by limits.Threads worker threads; each connection keeps to
// one worker at a time and the handler runs inline on the worker that read the request, so idle
// keep-alive connections hold no thread. Requests are read with a fresh parser each, within the
// header and body limits (413 over the body limit, 431 over the header limit, 400 for what does
// not parse, the connection closed after each of these). "Expect: 100-continue" is answered.
//
// The answer's ContentType and Headers are sent in that order, except Content-Length,
// Transfer-Encoding and Connection, which the server sets itself; a "Content-Type" field in
// Headers replaces ContentType. An answer with a header field HeaderFieldFault finds (a name that
// is not a token, a value holding CR, LF or NUL) is not sent: the client gets a bare 500 and
// stderr one line naming the method, the path and the field, never its value.
//
// With TLS files the port speaks HTTPS only, TLS 1.2 and 1.3: each connection starts with the
// handshake under the read time-out, and one that fails (a plain HTTP request, an older protocol
// version) is closed without a word; from there on the limits and time-outs are those above.
class THttpServer {
public:
  // Throws std::runtime_error with one line naming the file when the certificate or the key does
  // not load or when they do not belong together.
  THttpServer(IRequestHandler& handler, THttpLimits limits,
              const std::optional<TTlsFiles>& tls = std::nullopt);
  ~THttpServer(); // stops first
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Binds address:port (port 0 picks a free one) and starts the workers. Throws
  // std::runtime_error "cannot listen on <address>:<port>: <reason>" when the address is taken or
  // cannot be bound; nothing is left running then. Call once.
  void Listen(const std::string& address, std::uint16_t port);
  std::uint16_t Port() const; // the bound port; 0 before Listen

  // Closes the listening socket and every connection, lets handlers in progress finish and joins
  // the workers. Safe to call more than once; the port is free when it returns.
  void Stop();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace scrivana::http
