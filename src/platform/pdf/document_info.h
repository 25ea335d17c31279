#pragma once

#include <string>
#include <string_view>

namespace scrivana::pdf {

// What a viewer shows in a document's properties: its document information dictionary.
struct TDocumentInfo {
  std::string Title;    // UTF-8; left as it was when empty
  std::string Producer; // UTF-8; left as it was when empty
};

// The document with Title and Producer of its information dictionary set, written anew with
// everything else as it was. For documents this program printed: a rewrite invalidates
// signatures, and no decode limits apply. Throws EPdfError: Damaged for bytes that are not a
// readable PDF, Protected for an encrypted one.
std::string WithDocumentInfo(std::string_view pdf, const TDocumentInfo& info);

} // namespace scrivana::pdf
