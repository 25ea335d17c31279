/*
 * Converts between TDateTime day counts, calendar parts and the ISO wire text. TryEncode checks a
 * TParts and turns it into days from 1899-12-30 plus the time of day as a fraction, and Decode
 * reverses that, rounding to the millisecond. ToIso formats what Decode returns. TryParseIso reads
 * text with the small readers here, each of which advances a string_view in place, then passes the
 * parts to TryEncode.
 */
#include "platform/json/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace scrivana::json {

namespace {

constexpr long long MSecsPerDay = 86'400'000;
// Day 0 of the count; sys_days arithmetic against it gives whole days for any date in 1..9999.
constexpr std::chrono::sys_days Epoch =
    std::chrono::sys_days{std::chrono::year{1899} / std::chrono::December / std::chrono::day{30}};

// Reads exactly count digits. On failure text is left as it was, but value may already hold a
// partial number.
bool ReadDigits(std::string_view& text, std::size_t count, unsigned& value) {
  if (text.size() < count)
    return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    value = value * 10 + unsigned(text[i] - '0');
  }
  text.remove_prefix(count);
  return true;
}

bool Consume(std::string_view& text, char c) {
  if (text.empty() || text.front() != c)
    return false;
  text.remove_prefix(1);
  return true;
}

// "yyyy-mm-dd" or "yyyymmdd"
bool ReadDate(std::string_view& text, TDateTime::TParts& parts) {
  unsigned year = 0;
  if (!ReadDigits(text, 4, year))
    return false;
  parts.Year = int(year);
  // A hyphen after the year makes one after the month mandatory, so "2024-0105" fails while
  // "20240105" and "2024-01-05" both read.
  const bool hyphens = Consume(text, '-');
  if (!ReadDigits(text, 2, parts.Month))
    return false;
  if (hyphens && !Consume(text, '-'))
    return false;
  return ReadDigits(text, 2, parts.Day);
}

// "hh:mm", "hh:mm:ss", "hh:mm:ss.fff", "hhmmss", then an optional "Z"
bool ReadTime(std::string_view& text, TDateTime::TParts& parts) {
  if (!ReadDigits(text, 2, parts.Hour))
    return false;
  const bool colons = Consume(text, ':');
  if (!ReadDigits(text, 2, parts.Minute))
    return false;
  // With colons, seconds follow only after a second ':'. Without them, any character left other
  // than 'Z' must start the seconds, as in "123045".
  if (colons ? Consume(text, ':') : !text.empty() && text.front() != 'Z') {
    if (!ReadDigits(text, 2, parts.Second))
      return false;
    if (Consume(text, '.')) {
      // Milliseconds from up to three digits; further digits only refine what is dropped.
      unsigned digits = 0, value = 0;
      // Example: ".5" reads 5 with one digit and is padded to 500 ms, while ".12345" keeps 123.
      while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        if (digits < 3) {
          value = value * 10 + unsigned(text.front() - '0');
          ++digits;
        }
        text.remove_prefix(1);
      }
      if (digits == 0)
        return false;
      while (digits++ < 3)
        value *= 10;
      parts.Millisecond = value;
    }
  }
  // A trailing 'Z' is accepted and dropped, and the time is used as given with no offset applied.
  Consume(text, 'Z');
  return true;
}

} // namespace

std::optional<TDateTime> TDateTime::TryEncode(const TParts& p) {
  using namespace std::chrono;
  if (p.Year < 1 || p.Year > 9999 || p.Hour > 23 || p.Minute > 59 || p.Second > 59 ||
      p.Millisecond > 999)
    return std::nullopt;
  const year_month_day ymd{year{p.Year}, month{p.Month}, day{p.Day}};
  if (!ymd.ok())
    return std::nullopt;
  // Negative for dates before the epoch, for example -1 for 1899-12-29.
  const double days = double((sys_days{ymd} - Epoch).count());
  const double time =
      double(((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond) / MSecsPerDay;
  // Before the epoch the fraction is subtracted, so the magnitude's fraction still counts from
  // midnight: day -1 at 06:00 gives -1.25.
  return TDateTime(days >= 0 ? days + time : days - time);
}

TDateTime TDateTime::FromDate(int year, unsigned month, unsigned day) {
  TParts parts;
  parts.Year = year;
  parts.Month = month;
  parts.Day = day;
  auto value = TryEncode(parts);
  if (!value)
    throw std::out_of_range("not a valid date");
  return *value;
}

TDateTime TDateTime::Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  // localtime_r is the POSIX reentrant form and fills the broken-down local time.
  localtime_r(&seconds, &local);
  TParts parts;
  parts.Year = local.tm_year + 1900;
  parts.Month = unsigned(local.tm_mon + 1);
  parts.Day = unsigned(local.tm_mday);
  parts.Hour = unsigned(local.tm_hour);
  parts.Minute = unsigned(local.tm_min);
  // A leap second of 60 is clamped because TryEncode rejects seconds above 59.
  parts.Second = unsigned(std::min(local.tm_sec, 59));
  // Taken from the UTC count, which local time shifts by whole seconds only, so the millisecond is
  // the same.
  parts.Millisecond = unsigned(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  // If the local year falls outside 1..9999, the result is 0.
  return TryEncode(parts).value_or(TDateTime());
}

TDateTime::TParts TDateTime::Decode() const {
  using namespace std::chrono;
  TParts parts;
  // Out-of-range values and NaN decode as the default parts, 1899-12-30 00:00:00.000.
  if (!InRange())
    return parts;
  // Whole days and the time of day are rounded together, so 23:59:59.9996 carries over.
  const long long total = std::llround(std::fabs(FDays) * double(MSecsPerDay));
  const long long wholeDays = total / MSecsPerDay;
  const long long ms = total % MSecsPerDay;
  // Works on the magnitude and then puts the sign back. For -1.25, total is 108,000,000, which
  // gives 1 whole day, so 1899-12-29, and 21,600,000 ms, so 06:00.
  const year_month_day ymd{Epoch + days{FDays < 0 ? -wholeDays : wholeDays}};
  parts.Year = int(ymd.year());
  parts.Month = unsigned(ymd.month());
  parts.Day = unsigned(ymd.day());
  parts.Hour = unsigned(ms / 3'600'000);
  parts.Minute = unsigned(ms / 60'000 % 60);
  parts.Second = unsigned(ms / 1000 % 60);
  parts.Millisecond = unsigned(ms % 1000);
  return parts;
}

std::string TDateTime::ToIso() const {
  if (FDays == 0 || !InRange())
    return {};
  const long long total = std::llround(std::fabs(FDays) * double(MSecsPerDay));
  // Both flags come from the same rounded total as Decode. A value such as 0.5 writes only
  // "T12:00:00", and a whole day such as 1.0 writes only "1899-12-31".
  const bool hasDate = total / MSecsPerDay != 0;
  const bool hasTime = total % MSecsPerDay != 0;
  const TParts p = Decode();
  char buffer[40];
  std::string text;
  if (hasDate) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", p.Year, p.Month, p.Day);
    text += buffer;
  }
  if (hasTime) {
    std::snprintf(buffer, sizeof buffer, "T%02u:%02u:%02u", p.Hour, p.Minute, p.Second);
    text += buffer;
  }
  return text;
}

std::optional<TDateTime> TDateTime::TryParseIso(std::string_view text) {
  if (text.empty())
    return TDateTime();
  TParts parts;
  // A leading 'T' or a colon in the third position ("12:30") marks a time alone. A bare "hhmmss"
  // instead goes to ReadDate.
  const bool timeOnly = text.front() == 'T' || (text.size() >= 3 && text[2] == ':');
  if (timeOnly) {
    Consume(text, 'T');
    if (!ReadTime(text, parts) || !text.empty())
      return std::nullopt;
    // A time alone counts from day 0, whatever date TryEncode would give.
    if (parts.Hour > 23 || parts.Minute > 59 || parts.Second > 59)
      return std::nullopt;
    return TDateTime(
        double(((parts.Hour * 60 + parts.Minute) * 60 + parts.Second) * 1000 + parts.Millisecond) /
        MSecsPerDay);
  }
  if (!ReadDate(text, parts))
    return std::nullopt;
  if (!text.empty()) {
    // The date and the time are separated by 'T' or by a single blank.
    if (text.front() != 'T' && text.front() != ' ')
      return std::nullopt;
    text.remove_prefix(1);
    if (!ReadTime(text, parts) || !text.empty())
      return std::nullopt;
  }
  return TryEncode(parts);
}

} // namespace scrivana::json
