#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace scrivana::crypto {
class TSigningIdentity;
}

namespace scrivana::pdf::detail {

// identity's detached CMS signature over first followed by second, time-stamped by timestamp
// when set (crypto::TSigningIdentity::SignDetachedCms). Kept apart from the files
// that include QPDF, which must compile as C++17 too (see CMakeLists.txt).
std::string SignRanges(const crypto::TSigningIdentity& identity, std::string_view first,
                       std::string_view second,
                       const std::function<std::string(std::string_view)>& timestamp = {});

} // namespace scrivana::pdf::detail
