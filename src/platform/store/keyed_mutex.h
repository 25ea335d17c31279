#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace scrivana::store {

// One mutex per 64-bit key (a store ID), made on first use and removed when nobody holds or waits
// for it, so the map stays as small as the number of keys in use. Not recursive: a thread that
// locks a key it already holds deadlocks.
class TKeyedMutex {
public:
  // Holds one key until destroyed or unlocked; movable, not copyable.
  class TLock {
  public:
    TLock(TLock&& other) noexcept;
    TLock& operator=(TLock&& other) noexcept;
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;
    ~TLock();
    void Unlock();
    bool OwnsLock() const { return FOwner != nullptr; }

  private:
    friend class TKeyedMutex;
    TLock(TKeyedMutex* owner, std::uint64_t key) : FOwner(owner), FKey(key) {}
    TKeyedMutex* FOwner;
    std::uint64_t FKey;
  };

  TKeyedMutex() = default;
  TKeyedMutex(const TKeyedMutex&) = delete;
  TKeyedMutex& operator=(const TKeyedMutex&) = delete;

  // Blocks until no other holder of the key is left.
  [[nodiscard]] TLock Lock(std::uint64_t key);
  // Keys currently held or waited for.
  std::size_t Size() const;

private:
  struct TEntry {
    std::mutex Mutex;
    std::size_t Users = 0; // holders and waiters
  };
  void Release(std::uint64_t key);

  mutable std::mutex FMutex;
  // Node-based: an entry stays where it is while other keys come and go.
  std::unordered_map<std::uint64_t, TEntry> FEntries;
};

} // namespace scrivana::store
