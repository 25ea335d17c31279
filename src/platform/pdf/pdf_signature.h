#pragma once

#include "platform/pdf/geometry.h"

#include <chrono>
#include <optional>
#include <string>

namespace scrivana::pdf {

// The signature field TPdfDocument::SaveSigned adds, and the texts of its signature dictionary.
struct TPdfSignatureOptions {
  // The field's name (/T). A document that already has a field of this name gets the name with
  // " 2" appended (" 3", ... when taken too), since field names are unique in a document.
  std::string FieldName;
  // /Reason, /Location, /ContactInfo and /Name: written only when not empty.
  std::string Reason;
  std::string Location;
  std::string ContactInfo;
  std::string SignerName;
  // The page that carries the field's widget annotation.
  int WidgetPage = 1;
  // The widget's box on that page; nullopt for an invisible widget (a zero rectangle).
  std::optional<TMmRect> WidgetBox;
  // /M, the claimed signing time; the current time when absent.
  std::optional<std::chrono::system_clock::time_point> SigningTime;
};

} // namespace scrivana::pdf
