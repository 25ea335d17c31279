#pragma once

#include "platform/errors/service_error.h"

#include <string>
#include <string_view>

namespace scrivana {

// An id that would name something other than a file directly in its folder: it holds a "/" or
// a NUL, or names the folder itself, its parent or a symbolic link out of it. Raised before
// anything is read or written; the caller gives another id.
class InvalidContentFileName : public EServiceError {
public:
  explicit InvalidContentFileName(std::string_view id)
      : EServiceError("InvalidContentFileName", Message(id)) {}

private:
  static std::string Message(std::string_view id) {
    std::string message = "\"";
    message += id;
    message += "\" cannot be used as a file name";
    return message;
  }
};

} // namespace scrivana
