#pragma once

#include <string>
#include <string_view>

namespace scrivana::crypto {
class TSigningIdentity;
}

namespace scrivana::pdf::detail {

// identity's detached CMS signature over first followed by second. Kept apart from the files
// that include QPDF, which must compile as C++17 too (see CMakeLists.txt).
std::string SignRanges(const crypto::TSigningIdentity& identity, std::string_view first,
                       std::string_view second);

} // namespace scrivana::pdf::detail
