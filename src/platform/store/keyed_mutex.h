#pragma once

#include "platform/store/record_locks.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace scrivana::store {

// The in-process record locks: one mutex per 64-bit key (a store ID), made on first use and
// removed when nobody holds or waits for it, so the map stays as small as the number of keys in
// use. Not recursive: a thread that locks a key it already holds deadlocks.
class TKeyedMutex final : public IRecordLocks {
public:
  TKeyedMutex() = default;
  TKeyedMutex(const TKeyedMutex&) = delete;
  TKeyedMutex& operator=(const TKeyedMutex&) = delete;

  // Blocks until no other holder of the key is left.
  [[nodiscard]] TLock Lock(std::uint64_t key) override;
  // Keys currently held or waited for.
  std::size_t Size() const;

private:
  struct TEntry {
    std::mutex Mutex;
    std::size_t Users = 0; // holders and waiters
  };
  void Release(std::uint64_t key, std::unique_ptr<THold> hold) noexcept override;

  mutable std::mutex FMutex;
  // Node-based: an entry stays where it is while other keys come and go.
  std::unordered_map<std::uint64_t, TEntry> FEntries;
};

} // namespace scrivana::store
