#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Date and number texts in the conventions of a locale, through ICU.
namespace scrivana::locale {

struct TFormatSettings {
  std::string LocaleName;       // ICU name ("en_GB"); empty for the process's default locale
  std::string ShortDatePattern; // ICU date pattern ("dd/MM/y")
  std::string DecimalSeparator;
  std::string ThousandSeparator;

  // The settings of a Windows locale identifier; 0 and identifiers ICU does not know give the
  // process's default locale, which ICU takes from the environment (LC_ALL, LC_TIME, LANG).
  static TFormatSettings OfLocaleId(std::int32_t localeId);
};

// A date and time given as days since 1899-12-30 (the time of day as the fraction) in an ICU
// date pattern ("dd/MM/yyyy", "d MMMM y HH:mm"), with the locale's month and day names. The
// value is taken as it stands, without a time zone. Throws std::invalid_argument for a pattern
// ICU refuses.
std::string FormatDateTime(double days, std::string_view pattern, const TFormatSettings& settings);

// A number in a pattern of up to three sections, "positive;negative;zero": 0 is a digit always
// shown, # a digit shown when significant, the first "." the decimal separator, a "," anywhere
// in the integer part turns on grouping by thousands, and text in single or double quotes (or
// any other character) is copied. A negative value takes the second section without its sign
// (the section writes its own), or the first with a "-" before it; zero takes the third section
// when there is one ("" in quotes prints nothing; an empty section stands for the first). Halves
// round away from zero. Separators are the locale's. An empty pattern
// gives the shortest text that reads back to value.
std::string FormatFloat(double value, std::string_view pattern, const TFormatSettings& settings);

} // namespace scrivana::locale
