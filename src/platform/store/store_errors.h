#pragma once

#include <stdexcept>
#include <string>

namespace scrivana::store {

// The store's server cannot be reached now (it is down, restarting, or every connection stayed
// busy). The call did nothing that was acknowledged: a write counts only once its commit answered.
// The REST layer answers 503 with "Retry-After: " + RetryAfterSeconds(); the client may send the
// call again as it stands.
class EStoreUnavailable : public std::runtime_error {
public:
  EStoreUnavailable(const std::string& text, unsigned retryAfterSeconds)
      : std::runtime_error(text), FRetryAfter(retryAfterSeconds) {}
  unsigned RetryAfterSeconds() const { return FRetryAfter; }

private:
  unsigned FRetryAfter;
};

} // namespace scrivana::store
