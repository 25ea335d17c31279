#pragma once

#include "platform/json/published.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scrivana::json {

// The process-wide registry of classes that the JSON reader may create from a "ClassName"
// member. Filled at start-up; safe to read from any thread.
class TClassRegistry {
public:
  // Adds the class under its own name, or replaces the class registered under that name.
  static void Register(const TClassInfo& info);
  // The class registered under exactly that name (letter case counts), or null.
  static const TClassInfo* Find(std::string_view name);
  // A new object of that class, or null when the name is not registered.
  static std::unique_ptr<TPersistent> Create(std::string_view name);
  static std::vector<std::string> Names();
};

} // namespace scrivana::json
