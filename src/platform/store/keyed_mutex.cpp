#include "platform/store/keyed_mutex.h"

#include <utility>

namespace scrivana::store {

TKeyedMutex::TLock::TLock(TLock&& other) noexcept
    : FOwner(std::exchange(other.FOwner, nullptr)), FKey(other.FKey) {}

TKeyedMutex::TLock& TKeyedMutex::TLock::operator=(TLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    FOwner = std::exchange(other.FOwner, nullptr);
    FKey = other.FKey;
  }
  return *this;
}

TKeyedMutex::TLock::~TLock() {
  Unlock();
}

void TKeyedMutex::TLock::Unlock() {
  if (FOwner != nullptr)
    std::exchange(FOwner, nullptr)->Release(FKey);
}

TKeyedMutex::TLock TKeyedMutex::Lock(std::uint64_t key) {
  TEntry* entry;
  {
    std::lock_guard guard(FMutex);
    entry = &FEntries[key];
    ++entry->Users;
  }
  entry->Mutex.lock();
  return TLock(this, key);
}

std::size_t TKeyedMutex::Size() const {
  std::lock_guard guard(FMutex);
  return FEntries.size();
}

void TKeyedMutex::Release(std::uint64_t key) {
  std::lock_guard guard(FMutex);
  const auto found = FEntries.find(key);
  found->second.Mutex.unlock();
  if (--found->second.Users == 0)
    FEntries.erase(found);
}

} // namespace scrivana::store
