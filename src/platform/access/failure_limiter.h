#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace scrivana::access {

// Counts wrong answers per key (a device's store ID, say) and refuses the key for a while once
// it has had too many in a row, whatever it answers then. Safe from any number of threads.
class TFailureLimiter {
public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;

  TFailureLimiter(std::size_t maxFailures, std::chrono::seconds lockFor, TClock clock = {});

  // Whether the key is refused now.
  bool IsLocked(std::uint64_t key) const;
  // Counts a wrong answer; true when this one locks the key (the count starts again after).
  bool NoteFailure(std::uint64_t key);
  // A right answer forgets the key's wrong ones.
  void NoteSuccess(std::uint64_t key);

  std::chrono::seconds LockFor() const { return FLockFor; }
  std::size_t MaxFailures() const { return FMaxFailures; }

private:
  struct TEntry {
    std::size_t Failures = 0;
    std::chrono::steady_clock::time_point LockedUntil{};
  };
  std::chrono::steady_clock::time_point Now() const;

  const std::size_t FMaxFailures;
  const std::chrono::seconds FLockFor;
  const TClock FClock;
  mutable std::mutex FMutex;
  std::unordered_map<std::uint64_t, TEntry> FEntries;
};

} // namespace scrivana::access
