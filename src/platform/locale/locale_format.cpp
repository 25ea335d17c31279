/*
 * Maps Windows locale identifiers to ICU locale names with uloc_getLocaleForLCID, and reads a
 * locale's decimal separator from ICU's number symbols, using the default locale for identifiers
 * without a name.
 */
#include "platform/locale/locale_format.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>

namespace scrivana::locale {

std::string LocaleNameOfId(std::int32_t localeId) {
  // Zero and negative identifiers never reach ICU and give the empty name.
  if (localeId <= 0)
    return {};
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length =
      uloc_getLocaleForLCID(static_cast<std::uint32_t>(localeId), name, sizeof name, &status);
  // The not-terminated warning means the name filled the whole buffer and may be cut short, so it
  // is refused like a failure.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0)
    return {};
  return std::string(name, static_cast<std::size_t>(length));
}

std::string DecimalSeparator(std::int32_t localeId) {
  const std::string name = LocaleNameOfId(localeId);
  const icu::Locale locale = name.empty() ? icu::Locale::getDefault() : icu::Locale(name.c_str());
  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(locale, status);
  std::string separator;
  if (U_SUCCESS(status))
    symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol)
        .toUTF8String(separator);
  // Only a locale without number data leaves this empty; a number must still read as one.
  return separator.empty() ? std::string(".") : separator;
}

} // namespace scrivana::locale
