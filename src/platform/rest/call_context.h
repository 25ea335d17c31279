#pragma once

#include <string>

namespace scrivana::rest {

// Who made the call the current thread serves and from where, as the router saw it. The call
// guard names the caller; without a guard every call is "open". The router sets it for the
// duration of each call (service method, record REST, endpoint), on the worker thread that runs
// the call, so a method reads it through CurrentCall() without a parameter of its own.
struct TCallContext {
  std::string CallerSide = "open"; // the guard's word for the side ("client", "device", "open")
  std::string CallerName = "open"; // the guard's name for the caller (a key's name, a GUID)
  std::string Peer;                // the remote address of the connection
  std::string ForwardedFor;        // X-Forwarded-For, only when Peer is a trusted proxy
  std::string UserAgent;
};

// The context of the call this thread is running; nullptr outside a call (at start, in tests
// that call a service directly).
const TCallContext* CurrentCall();

// Makes context the current call's on this thread until the scope ends, then restores the one
// before it. Not copyable; lives on the stack of the thread it was made on.
class TCallScope {
public:
  explicit TCallScope(const TCallContext& context);
  ~TCallScope();
  TCallScope(const TCallScope&) = delete;
  TCallScope& operator=(const TCallScope&) = delete;

private:
  const TCallContext* FPrevious;
};

} // namespace scrivana::rest
