#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scrivana::json {

// A date and time as days since 1899-12-30, the time of day as the fraction; 0 means "no date".
// Before that day the fraction still counts forwards from midnight (-1.25 is 1899-12-29 06:00).
class TDateTime {
public:
  struct TParts {
    int Year = 1899;
    unsigned Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  };

  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double days) : FDays(days) {}

  constexpr double Days() const { return FDays; }
  constexpr bool IsZero() const { return FDays == 0; }
  // Within the years 1 to 9999; values outside (and NaN) have no date and write as "".
  constexpr bool InRange() const { return FDays > -693594 && FDays < 2958466; }

  // Empty when a part is out of range (month 13, 30 February, hour 24, year outside 1..9999).
  static std::optional<TDateTime> TryEncode(const TParts& parts);
  static TDateTime FromDate(int year, unsigned month, unsigned day); // throws std::out_of_range
  static TDateTime Now();                                            // local time
  TParts Decode() const;                                             // rounded to the millisecond

  // The wire text: "" for 0, else "yyyy-mm-dd" when there is a whole-day part, followed by
  // "Thh:mm:ss" when there is a time of day. Milliseconds are not written.
  std::string ToIso() const;
  // Reads "yyyy-mm-dd" or "yyyymmdd", optionally followed by "T" or a blank and "hh:mm",
  // "hh:mm:ss" or "hh:mm:ss.fff" (or "hhmmss"), optionally ending in "Z"; or a time alone,
  // "Thh:mm[:ss]" or "hh:mm[:ss]". The empty text is 0. Empty for anything else.
  static std::optional<TDateTime> TryParseIso(std::string_view text);

  friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.FDays == b.FDays; }

private:
  double FDays = 0;
};

} // namespace scrivana::json
