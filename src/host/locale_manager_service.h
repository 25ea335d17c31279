#pragma once

#include "platform/rest/rest_types.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace scrivana {

// Raised when "adminlocales.json" holds no JSON; answered as a 500 text answer with its message.
class EInvalidLocaleConfigFormat : public std::runtime_error {
public:
  EInvalidLocaleConfigFormat() : std::runtime_error("Unable to parse file.") {}
};

// The built-in answer when no locale is chosen, exactly as clients expect it (37 bytes).
inline constexpr std::string_view FallbackLocale = "{\"name\":\"English(UK)\",\"key\": \"en-GB\"}";

// ILocaleManager: the user-interface language the administrator chose. "adminlocales.json" in
// the application folder maps decimal locale identifiers to answers; it is read on every call, so
// a change shows at once, while the identifier is fixed at start.
class TCLLocaleManagerService {
public:
  TCLLocaleManagerService(std::filesystem::path applicationFolder, std::int32_t localeId);

  // The member named after the locale identifier (the first one when the name repeats) as
  // compact JSON, "Content-Type: application/JSON"; the fallback when there is none. A file that
  // cannot be opened answers 500 "Unable to locate adminlocales.json", one that holds no JSON 500
  // "Unable to parse file." (text/plain). JSON whose top level is not an object throws an
  // EServiceError of class "EInvalidLocaleConfigFormat".
  rest::TServiceCustomAnswer AdminLocale() const;
  rest::TServiceCustomAnswer AdminFallbackLocale() const;

private:
  std::filesystem::path FFile;
  std::int32_t FLocaleId;
};

// "LocaleManager": AdminLocale(), AdminFallbackLocale().
rest::TServiceInfo DescribeLocaleManager(std::shared_ptr<const TCLLocaleManagerService> service);

} // namespace scrivana
