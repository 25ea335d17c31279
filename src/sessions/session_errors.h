#pragma once

#include "platform/errors/service_error.h"

#include <string>
#include <string_view>

namespace scrivana {

// An id that cannot name a file in its folder: empty, holding a "/", a control character, a
// double quote, "<", ">" or "|", or naming the folder itself, its parent or a link out of it.
// Raised before anything is read or written; the caller gives another id.
class InvalidContentFileName : public EServiceError {
public:
  explicit InvalidContentFileName(std::string_view id)
      : EServiceError("InvalidContentFileName",
                      "\"" + std::string(id) + "\" cannot be used as a file name") {}
};

} // namespace scrivana
