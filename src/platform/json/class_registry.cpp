/*
 * Keeps every registered class in one map behind a reader-writer lock, created on first use as a
 * function-local static. Register takes the lock exclusively, while Find and Names take it shared,
 * so lookups can run at the same time.
 */
#include "platform/json/class_registry.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace scrivana::json {

namespace {

struct TRegistry {
  std::shared_mutex Lock;
  std::map<std::string, const TClassInfo*, std::less<>> Classes;
};

TRegistry& Instance() {
  static TRegistry registry;
  return registry;
}

} // namespace

void TClassRegistry::Register(const TClassInfo& info) {
  auto& registry = Instance();
  std::unique_lock lock(registry.Lock);
  // Only a pointer is kept, so the TClassInfo must outlive every lookup; a second class of the
  // same name replaces the first.
  registry.Classes[info.Name()] = &info;
}

const TClassInfo* TClassRegistry::Find(std::string_view name) {
  auto& registry = Instance();
  std::shared_lock lock(registry.Lock);
  auto found = registry.Classes.find(name);
  return found == registry.Classes.end() ? nullptr : found->second;
}

std::unique_ptr<TPersistent> TClassRegistry::Create(std::string_view name) {
  const TClassInfo* info = Find(name);
  // Find's lock is already released here, so the factory runs unlocked.
  return info ? info->Create() : nullptr;
}

std::vector<std::string> TClassRegistry::Names() {
  auto& registry = Instance();
  std::shared_lock lock(registry.Lock);
  std::vector<std::string> names;
  // The names come out sorted by byte order, as the map keeps them.
  for (const auto& entry : registry.Classes)
    names.push_back(entry.first);
  return names;
}

} // namespace scrivana::json
