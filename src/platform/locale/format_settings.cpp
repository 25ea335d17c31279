/*
 * Builds locale settings from a Windows locale identifier through ICU, and formats day counts as
 * dates and numbers as text in those settings' locale. Dates go through a per-thread cache of
 * SimpleDateFormat objects keyed by locale name and pattern. A number pattern is split into
 * sections, and each section is parsed into its literal prefix and suffix and its digit counts.
 * The counts pick a per-thread cached DecimalFormat, whose output for the magnitude is wrapped in
 * the section's literals. FormatFloat chooses the section from the value's sign and from whether
 * it rounds to zero at the first section's precision.
 */
#include "platform/locale/format_settings.h"

#include "platform/locale/locale_format.h"
#include "platform/text/number_text.h"

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <vector>

namespace scrivana::locale {
namespace {

icu::Locale LocaleOf(const TFormatSettings& settings) {
  return settings.LocaleName.empty() ? icu::Locale::getDefault()
                                     : icu::Locale(settings.LocaleName.c_str());
}

std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString Unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
}

// ICU formatters are costly to make and not safe to share between threads: each thread keeps
// the ones it made. A report uses a handful of patterns, so the caches stay small; they are
// emptied if a caller ever runs through many.
constexpr std::size_t MaxCached = 64;

icu::SimpleDateFormat& DateFormatter(const TFormatSettings& settings, std::string_view pattern) {
  thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> cache;
  std::string key = settings.LocaleName;
  // The NUL between locale name and pattern keeps pairs such as ("en", "GBd") and ("enG", "Bd")
  // from forming the same key.
  key.append(1, '\0').append(pattern);
  if (auto found = cache.find(key); found != cache.end())
    return *found->second;
  UErrorCode status = U_ZERO_ERROR;
  auto format =
      std::make_unique<icu::SimpleDateFormat>(Unicode(pattern), LocaleOf(settings), status);
  if (U_FAILURE(status))
    throw std::invalid_argument("\"" + std::string(pattern) + "\" is not a date pattern");
  // The value is a wall-clock date and time already; GMT leaves it as it stands.
  format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
  // The new formatter is inserted after the clear, so the reference returned below is to an entry
  // that is still in the map.
  if (cache.size() >= MaxCached)
    cache.clear();
  return *cache.emplace(std::move(key), std::move(format)).first->second;
}

// Literal text and digit placeholders of one section of a number pattern.
struct TNumberSection {
  bool Given = false; // anything between its semicolons; an empty section stands for the first
  std::string Prefix;
  std::string Suffix;
  bool HasDigits = false;
  bool Grouping = false;
  // Count of '0' before the decimal point: the minimum number of integer digits. A '#' there adds
  // nothing, so "#,##0" gives 1.
  int IntegerZeros = 0;
  int FractionZeros = 0;
  // Optional fraction digits shown after the FractionZeros fixed ones, so "0.0#" allows two
  // fraction digits in all.
  int FractionHashes = 0;
};

std::vector<std::string_view> SplitSections(std::string_view pattern) {
  std::vector<std::string_view> sections;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (quote) {
      // Inside quotes only the same quote character ends them, so the ';' in "'a;b'" does not
      // split the pattern.
      quote = c == quote ? 0 : quote;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is pushed even when empty, so the result always has at least one section, and
  // "0;" gives two, the second empty.
  sections.push_back(pattern.substr(start));
  return sections;
}

TNumberSection ParseSection(std::string_view text) {
  TNumberSection section;
  // Given looks at the raw text, so a quoted empty literal "''" counts as given and prints
  // nothing, while a truly empty section falls back to the first.
  section.Given = !text.empty();
  bool decimal = false;
  // Literal text before the first placeholder becomes the prefix and everything after it the
  // suffix: "$#,##0.00 USD" gives prefix "$" and suffix " USD".
  const auto literal = [&](std::string_view part) {
    (section.HasDigits ? section.Suffix : section.Prefix).append(part);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = text.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? text.size() : close;
      literal(text.substr(i + 1, end - i - 1));
      // An unclosed quote takes the rest of the section as literal text; otherwise i lands on the
      // closing quote and ++i steps past it.
      i = end;
    } else if (c == '0' || c == '#') {
      // Text between placeholders is written after the number.
      section.HasDigits = true;
      if (!decimal)
        section.IntegerZeros += c == '0';
      else
        (c == '0' ? section.FractionZeros : section.FractionHashes) += 1;
    } else if (c == '.' && !decimal) {
      decimal = true;
      // A bare "." still counts as a digit placeholder, so the section formats the number.
      section.HasDigits = true;
    } else if (c == ',' && !decimal) {
      section.Grouping = true;
    } else {
      literal(text.substr(i, 1));
    }
  }
  return section;
}

icu::DecimalFormat& NumberFormatter(const TFormatSettings& settings,
                                    const TNumberSection& section) {
  thread_local std::map<std::string, std::unique_ptr<icu::DecimalFormat>> cache;
  std::string key = settings.LocaleName;
  // The key holds only what configures the formatter, not the prefix or suffix, so sections that
  // differ only in literal text share one formatter; "#,##0.0#" gives "1,1/1" after the locale.
  key.append(1, '\0')
      .append(std::to_string(section.IntegerZeros))
      .append(section.Grouping ? "," : ".")
      .append(std::to_string(section.FractionZeros))
      .append("/")
      .append(std::to_string(section.FractionHashes));
  if (auto found = cache.find(key); found != cache.end())
    return *found->second;
  UErrorCode status = U_ZERO_ERROR;
  auto symbols = std::make_unique<icu::DecimalFormatSymbols>(LocaleOf(settings), status);
  auto format = std::make_unique<icu::DecimalFormat>(u"0", symbols.release(), status);
  if (U_FAILURE(status))
    throw std::invalid_argument("no number format for locale " + settings.LocaleName);
  format->setGroupingUsed(section.Grouping);
  // Groups are always three digits, wherever the commas stand in the pattern.
  format->setGroupingSize(3);
  format->setMinimumIntegerDigits(section.IntegerZeros);
  format->setMinimumFractionDigits(section.FractionZeros);
  // Maximum fraction digits is zeros plus hashes: with "0.0#", 1.5 prints "1.5" and 1.256 prints
  // "1.26".
  format->setMaximumFractionDigits(section.FractionZeros + section.FractionHashes);
  // ICU's half-up rounds halves away from zero, and the value passed here is always a magnitude.
  format->setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
  if (cache.size() >= MaxCached)
    cache.clear();
  return *cache.emplace(std::move(key), std::move(format)).first->second;
}

std::string FormatSection(double magnitude, const TNumberSection& section,
                          const TFormatSettings& settings) {
  // A section without placeholders, such as "'none'", prints only its literal text.
  if (!section.HasDigits)
    return section.Prefix + section.Suffix;
  icu::UnicodeString text;
  NumberFormatter(settings, section).format(magnitude, text);
  return section.Prefix + Utf8(text) + section.Suffix;
}

std::string Shortest(double value, const TFormatSettings& settings) {
  std::string text = text::ShortestText(value);
  // Only the first '.' is swapped for the locale's separator, so in a German locale "1.5" becomes
  // "1,5".
  if (const std::size_t point = text.find('.'); point != std::string::npos)
    text.replace(point, 1, settings.DecimalSeparator.empty() ? "." : settings.DecimalSeparator);
  return text;
}

} // namespace

TFormatSettings TFormatSettings::OfLocaleId(std::int32_t localeId) {
  TFormatSettings settings;
  settings.LocaleName = LocaleNameOfId(localeId);
  const icu::Locale locale = LocaleOf(settings);
  // An unknown identifier is recorded under the default locale's actual name, so cache keys and
  // later calls name that locale explicitly.
  if (settings.LocaleName.empty())
    settings.LocaleName = locale.getName();

  std::unique_ptr<icu::DateFormat> date(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  // Only a SimpleDateFormat can report its pattern; any other result, including none, leaves the
  // pattern empty for the fallback below.
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(date.get())) {
    icu::UnicodeString pattern;
    settings.ShortDatePattern = Utf8(simple->toPattern(pattern));
  }
  if (settings.ShortDatePattern.empty())
    settings.ShortDatePattern = "yyyy-MM-dd";

  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(locale, status);
  // On failure ThousandSeparator stays empty, while DecimalSeparator falls back to "." below.
  if (U_SUCCESS(status)) {
    settings.DecimalSeparator =
        Utf8(symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
    settings.ThousandSeparator =
        Utf8(symbols.getConstSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
  }
  if (settings.DecimalSeparator.empty())
    settings.DecimalSeparator.assign(1, '.');
  return settings;
}

std::string FormatDateTime(double days, std::string_view pattern, const TFormatSettings& settings) {
  constexpr double UnixEpochDays = 25569; // 1970-01-01 in days since 1899-12-30
  // ICU takes milliseconds since the Unix epoch: 25569.5 days gives 43200000, noon on 1970-01-01,
  // shown as it stands because the formatter uses GMT.
  const UDate millis = std::round((days - UnixEpochDays) * 86400000.0);
  icu::UnicodeString text;
  DateFormatter(settings, pattern).format(millis, text);
  return Utf8(text);
}

std::string FormatFloat(double value, std::string_view pattern, const TFormatSettings& settings) {
  if (pattern.empty())
    return Shortest(value, settings);
  std::vector<TNumberSection> sections;
  for (std::string_view text : SplitSections(pattern))
    sections.push_back(ParseSection(text));
  const auto given = [&](std::size_t index) {
    return index < sections.size() && sections[index].Given;
  };
  // SplitSections always returns at least one section, so front() is valid.
  const TNumberSection& first = sections.front();
  const double scale = std::pow(10.0, first.FractionZeros + first.FractionHashes);
  // Zero is judged at the first section's precision: with "0.00;;'zero'", 0.004 times 100 rounds
  // to 0 and takes the third section, and so does -0.004.
  const bool zero = std::round(std::fabs(value) * scale) == 0;
  if (zero && given(2))
    return FormatSection(0, sections[2], settings);
  // A negative value that rounds to zero and has no zero section falls through to the positive
  // path, so it never prints as "-0.00".
  if (value < 0 && !zero) {
    if (given(1))
      return FormatSection(-value, sections[1], settings);
    std::string text = "-";
    return text.append(FormatSection(-value, first, settings));
  }
  return FormatSection(std::fabs(value), first, settings);
}

} // namespace scrivana::locale
