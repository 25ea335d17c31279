/*
 * Counts consecutive failures per key in one map under one mutex and sets a deadline for the key
 * once the count reaches the limit; a success erases the key's entry.
 */
#include "platform/access/failure_limiter.h"

namespace scrivana::access {

TFailureLimiter::TFailureLimiter(std::size_t maxFailures, std::chrono::seconds lockFor,
                                 TClock clock)
    : FMaxFailures(maxFailures), FLockFor(lockFor), FClock(std::move(clock)) {}

std::chrono::steady_clock::time_point TFailureLimiter::Now() const {
  // An empty clock falls back on the steady clock, so tests can pass their own.
  return FClock ? FClock() : std::chrono::steady_clock::now();
}

bool TFailureLimiter::IsLocked(std::uint64_t key) const {
  std::lock_guard lock(FMutex);
  const auto entry = FEntries.find(key);
  return entry != FEntries.end() && Now() < entry->second.LockedUntil;
}

bool TFailureLimiter::NoteFailure(std::uint64_t key) {
  std::lock_guard lock(FMutex);
  TEntry& entry = FEntries[key];
  // With maxFailures 3 the third failure in a row returns true and locks for lockFor, and the
  // count restarts at zero; with maxFailures 0 every failure locks.
  if (++entry.Failures < FMaxFailures)
    return false;
  entry.Failures = 0;
  entry.LockedUntil = Now() + FLockFor;
  return true;
}

void TFailureLimiter::NoteSuccess(std::uint64_t key) {
  std::lock_guard lock(FMutex);
  FEntries.erase(key);
}

} // namespace scrivana::access
