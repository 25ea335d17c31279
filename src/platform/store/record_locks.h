#pragma once

#include <cstdint>
#include <memory>

namespace scrivana::store {

// The locks of one table's records, keyed by a 64-bit key (a store ID), that a read-change-write
// of a record holds from its read to its write. The file store's locks hold within the process
// (TKeyedMutex); a server-backed store's hold across every instance on the same database. Not
// recursive: a thread that locks a key it already holds deadlocks.
class IRecordLocks {
public:
  // What a lock keeps while it is held, beyond its key (a database connection); given back to
  // the lock table that made it on release.
  class THold {
  public:
    virtual ~THold() = default;
  };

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
    friend class IRecordLocks;
    TLock(IRecordLocks* owner, std::uint64_t key, std::unique_ptr<THold> hold)
        : FOwner(owner), FKey(key), FHold(std::move(hold)) {}
    IRecordLocks* FOwner;
    std::uint64_t FKey;
    std::unique_ptr<THold> FHold;
  };

  virtual ~IRecordLocks() = default;

  // Blocks until no other holder of the key is left. A server-backed store throws
  // EStoreUnavailable (store_errors.h) when its server cannot be reached; nothing is held then.
  [[nodiscard]] virtual TLock Lock(std::uint64_t key) = 0;

protected:
  TLock MakeLock(std::uint64_t key, std::unique_ptr<THold> hold) {
    return TLock(this, key, std::move(hold));
  }
  // Frees the key; cannot fail as far as the caller is concerned.
  virtual void Release(std::uint64_t key, std::unique_ptr<THold> hold) noexcept = 0;
};

} // namespace scrivana::store
