#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scrivana::multipart {

// Decodes the encoded words ("=?charset?Q?text?=" and "=?charset?B?text?=") of a header value
// into UTF-8. Blanks between two adjacent encoded words are dropped; everything else is kept as
// it stands. A word whose charset is unknown or whose text does not decode stays as written.
std::string DecodeEncodedWords(std::string_view text);

// Converts text in a named charset to UTF-8; nothing when the charset is unknown or the bytes are
// not valid in it. UTF-8, US-ASCII and ISO-8859-1 are converted directly, every other charset
// through ICU's converters.
std::optional<std::string> CharsetToUtf8(std::string_view charset, std::string_view bytes);

} // namespace scrivana::multipart
