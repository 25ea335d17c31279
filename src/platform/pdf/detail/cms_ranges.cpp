/*
 * Signs the two byte ranges as one message, in order, by handing them as a two-element array to
 * the identity's detached CMS signing with the timestamp callback.
 */
#include "platform/pdf/detail/cms_ranges.h"

#include "platform/crypto/signing_identity.h"

namespace scrivana::pdf::detail {

std::string SignRanges(const crypto::TSigningIdentity& identity, std::string_view first,
                       std::string_view second,
                       const std::function<std::string(std::string_view)>& timestamp) {
  const std::string_view parts[] = {first, second};
  return identity.SignDetachedCms(parts, timestamp);
}

} // namespace scrivana::pdf::detail
