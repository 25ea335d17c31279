#include "platform/multipart/multi_part_value.h"

#include "platform/multipart/detail/ascii.h"

namespace scrivana::multipart {

const TMultiPartValue* TMultiPartValues::ValueByName(std::string_view name) const {
  for (const TMultiPartValue& value : FList) {
    if (detail::EqualsNoCase(value.Name(), name))
      return &value;
  }
  return nullptr;
}

} // namespace scrivana::multipart
