/*
 * A linear scan, so with duplicate names the first part in body order wins; no match gives
 * nullptr.
 */
#include "platform/multipart/multi_part_value.h"

#include "platform/text/ascii_text.h"

namespace scrivana::multipart {

const TMultiPartValue* TMultiPartValues::ValueByName(std::string_view name) const {
  for (const TMultiPartValue& value : FList) {
    if (text::EqualsIgnoreCase(value.Name(), name))
      return &value;
  }
  return nullptr;
}

} // namespace scrivana::multipart
