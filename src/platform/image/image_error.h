#pragma once

#include "platform/errors/service_error.h"

#include <string>

namespace scrivana::image {

enum class TImageErrorKind {
  NotAnImage, // bytes that are not a whole image of the format, or an image without pixels
  TooLarge,   // more pixels than TImageLimits allow
};

// An image that cannot be read. Code that reacts reads Kind(); the message is for people.
class EImageError : public EServiceError {
public:
  EImageError(TImageErrorKind kind, const std::string& message)
      : EServiceError("EImageError", message), FKind(kind) {}
  TImageErrorKind Kind() const { return FKind; }

private:
  TImageErrorKind FKind;
};

} // namespace scrivana::image
