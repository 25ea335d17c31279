#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace scrivana {

// Base of every error kind that reaches a client under its own class name. The REST layer
// answers 500 with "Exception " + ClassName() + ": " + what().
class EServiceError : public std::runtime_error {
public:
  EServiceError(std::string className, const std::string& message)
      : std::runtime_error(message), FClassName(std::move(className)) {}
  const std::string& ClassName() const { return FClassName; }

private:
  std::string FClassName;
};

} // namespace scrivana
