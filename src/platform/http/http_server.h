#pragma once

#include "platform/http/http_types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace scrivana::http {

// HTTP/1.1 server: one event loop run by limits.Threads worker threads; each connection keeps to
// one worker at a time and the handler runs inline on the worker that read the request, so idle
// keep-alive connections hold no thread. Requests are read with a fresh parser each, within the
// header and body limits (413 over the body limit, 431 over the header limit, 400 for what does
// not parse, the connection closed after each of these). "Expect: 100-continue" is answered.
// Header lines of THttpResponse::CustomHeaders are sent as given, except Content-Length,
// Transfer-Encoding and Connection, which the server sets itself.
class THttpServer {
public:
  THttpServer(IRequestHandler& handler, THttpLimits limits);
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
