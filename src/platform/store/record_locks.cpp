/*
 * Moving a TLock hands its ownership over: the moved-from lock's owner is set to null, so each
 * held key is released exactly once, by Unlock.
 */
#include "platform/store/record_locks.h"

#include <utility>

namespace scrivana::store {

IRecordLocks::TLock::TLock(TLock&& other) noexcept
    : FOwner(std::exchange(other.FOwner, nullptr)), FKey(other.FKey),
      FHold(std::move(other.FHold)) {}

IRecordLocks::TLock& IRecordLocks::TLock::operator=(TLock&& other) noexcept {
  if (this != &other) {
    // Releases the key this lock already holds before it takes the other lock's key.
    Unlock();
    FOwner = std::exchange(other.FOwner, nullptr);
    FKey = other.FKey;
    FHold = std::move(other.FHold);
  }
  return *this;
}

IRecordLocks::TLock::~TLock() {
  Unlock();
}

void IRecordLocks::TLock::Unlock() {
  if (FOwner != nullptr)
    std::exchange(FOwner, nullptr)->Release(FKey, std::move(FHold));
}

} // namespace scrivana::store
