#pragma once

#include <cstdint>
#include <string>

namespace scrivana::locale {

// The ICU name of a Windows locale identifier ("en_GB" for 2057); empty for 0 and for an
// identifier ICU does not know.
std::string LocaleNameOfId(std::int32_t localeId);

// The decimal separator of a Windows locale identifier as UTF-8 ("." for 2057, "," for 1031).
// 0 and identifiers ICU does not know give the separator of the process's default locale, which
// ICU takes from the environment (LC_ALL, LC_NUMERIC, LANG).
std::string DecimalSeparator(std::int32_t localeId);

} // namespace scrivana::locale
