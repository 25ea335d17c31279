#pragma once

#include "platform/errors/service_error.h"

#include <string>

namespace scrivana::pdf {

enum class TPdfErrorKind {
  Empty,           // no bytes at all, or only blanks
  Damaged,         // not a PDF, or its structure (header, cross-references, objects) does not read
  Protected,       // encrypted: the toolkit opens no encrypted document, with or without password
  PageOutOfRange,  // a page number outside 1 to the page count
  InvalidImage,    // image bytes that are not a PNG, or an image without pixels
  InvalidText,     // markup that does not parse, text that is not UTF-8
  SigningFailed,   // the signature did not fit its placeholder, or the document cannot take one
  InvalidGeometry, // a placement or size that is not finite or lies beyond what a page can hold
  LimitExceeded,   // the document asks for more than a limit of TPdfLimits allows (the message
                   // names the limit)
};

// A document, page, image or text the toolkit cannot work with. Code that reacts reads Kind();
// the message is for people and names what failed ("page 4 of 3", "not a PDF: ...").
class EPdfError : public EServiceError {
public:
  EPdfError(TPdfErrorKind kind, const std::string& message)
      : EServiceError("EPdfError", message), FKind(kind) {}
  TPdfErrorKind Kind() const { return FKind; }

private:
  TPdfErrorKind FKind;
};

} // namespace scrivana::pdf
