#pragma once

#include "platform/http/http_types.h"

#include <string>
#include <string_view>

namespace scrivana::http {

// The value of a Content-Disposition field that hands the body over as a file named fileName
// (RFC 6266): `attachment; filename="<fallback>"`, followed by `; filename*=UTF-8''<name>` when
// the name holds bytes beyond ASCII. The fallback keeps printable ASCII, escapes `"` and `\` with
// a backslash and writes `_` for each control character and each character beyond ASCII; the
// filename* form is the name percent-encoded (RFC 8187), control characters written as `_` and
// bytes that are not UTF-8 as U+FFFD. Whatever the name, the value is one valid header value.
//
//   AttachmentDisposition("Zoë's \"x\".pdf")
//     attachment; filename="Zo_'s \"x\".pdf"; filename*=UTF-8''Zo%C3%AB%27s%20%22x%22.pdf
std::string AttachmentDisposition(std::string_view fileName);

// Sets the Content-Disposition field of headers to AttachmentDisposition(fileName).
void SetAttachmentFileName(THttpHeaders& headers, std::string_view fileName);

} // namespace scrivana::http
