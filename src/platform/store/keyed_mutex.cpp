/*
 * Lock counts the caller as a user of the key's entry, then blocks on its mutex; Release unlocks
 * that mutex and erases the entry once no user is left.
 */
#include "platform/store/keyed_mutex.h"

#include <utility>

namespace scrivana::store {

TKeyedMutex::TLock TKeyedMutex::Lock(std::uint64_t key) {
  TEntry* entry;
  {
    std::lock_guard guard(FMutex);
    entry = &FEntries[key];
    ++entry->Users;
  }
  // This locks outside FMutex, so waiting here never blocks other keys, and the counted user keeps
  // the entry from being erased meanwhile.
  entry->Mutex.lock();
  return MakeLock(key, nullptr);
}

std::size_t TKeyedMutex::Size() const {
  std::lock_guard guard(FMutex);
  return FEntries.size();
}

void TKeyedMutex::Release(std::uint64_t key, std::unique_ptr<THold>) noexcept {
  std::lock_guard guard(FMutex);
  const auto found = FEntries.find(key);
  found->second.Mutex.unlock();
  if (--found->second.Users == 0)
    FEntries.erase(found);
}

} // namespace scrivana::store
