/*
 * Gives the abstract TCPBuiltInFormData a class info under TCPFormData with no properties of its
 * own, and replays raw pairs through the virtual SetRawValue.
 */
#include "builtin/cp_built_in_form_data.h"

namespace scrivana {

const json::TClassInfo& TCPBuiltInFormData::StaticClassInfo() {
  static const json::TClassInfo info =
      json::ClassOf<TCPBuiltInFormData>("TCPBuiltInFormData", &TCPFormData::StaticClassInfo(), {});
  return info;
}

void TCPBuiltInFormData::RevertFromRawPairs(const TRawValuePairs& Source) {
  for (const auto& [name, value] : Source.Pairs())
    SetRawValue(name, value);
}

} // namespace scrivana
