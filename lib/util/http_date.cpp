/*
 * Turns times into HTTP date texts and back. Each of the three parsers runs a Scanner from front
 * to back over its own layout, accepts only if no text is left over, and hands the numbers to
 * toTime, which checks their ranges and counts the seconds since 1970. Months travel between these
 * steps as table indexes, 0 to 11.
 */
#include "util/http_date.hpp"

#include <cstdint>
#include <cstdio>

namespace util {
namespace detail {
namespace {
// Formatting indexes this table with tm_wday and the next with tm_mon, so Sunday and January have
// to stay first.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

// A cursor over the text being parsed; every take* either consumes what it wants or fails.
struct Scanner {
  std::string_view s;

  // A mismatch leaves the text untouched, which lets oneOf try name after name and parseAsctime
  // test for an optional space.
  bool literal(std::string_view lit) {
    if (!s.starts_with(lit)) return false;
    s.remove_prefix(lit.size());
    return true;
  }
  // Exactly `width` digits.
  bool digits(int width, int& out) {
    // On failure nothing is consumed, though `out` may already hold part of a number.
    if (s.size() < static_cast<std::size_t>(width)) return false;
    out = 0;
    for (int i = 0; i < width; ++i) {
      char ch = s[static_cast<std::size_t>(i)];
      if (ch < '0' || ch > '9') return false;
      out = out * 10 + (ch - '0');
    }
    s.remove_prefix(static_cast<std::size_t>(width));
    return true;
  }
  bool oneOf(const auto& names, int& index) {
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  // "HH:MM:SS"
  bool clock(int& h, int& m, int& sec) {
    return digits(2, h) && literal(":") && digits(2, m) && literal(":") && digits(2, sec);
  }
};

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(std::int64_t y, int month) {  // month 0..11
  constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && isLeap(y) ? 29 : kLengths[month];
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March here: January and February belong to the year before, and a leap
  // day comes last.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first: -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March: for 1 April the shifted month is 1, and (153 + 2) / 5 = 31, the length of
  // March.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 arrives here with era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468
  // = 0.
  return era * 146097 + doe - 719468;
}

std::optional<std::time_t> toTime(std::int64_t year, int month, int day, int h, int m, int sec) {
  // `month` indexes a table of twelve, so it has to be in range already, as oneOf leaves it.
  if (day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  std::int64_t days = daysFromCivil(year, month + 1, day);
  return static_cast<std::time_t>(days * 86400 + h * 3600 + m * 60 + sec);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::time_t> parseImfFixdate(std::string_view text) {
  Scanner sc{text};
  int wday, day, month, year, h, m, sec;
  if (!sc.oneOf(kDays, wday) || !sc.literal(", ") || !sc.digits(2, day) || !sc.literal(" ") ||
      !sc.oneOf(kMonths, month) || !sc.literal(" ") || !sc.digits(4, year) || !sc.literal(" ") ||
      !sc.clock(h, m, sec) || !sc.literal(" GMT") || !sc.s.empty())
    return std::nullopt;
  return toTime(year, month, day, h, m, sec);
}

// The full year of a two-digit year: the one with those digits that is at most 50 years
// ahead of the current year and less than 50 behind it (so in 2026, 76 is 2076 and 77 is
// 1977; in 2099, 00 is 2100).
std::int64_t fullYear(int yy, int currentYear) {
  const std::int64_t now = currentYear;
  // Starts in the current century, then moves by at most one: in 2099, 00 starts as 2000, which is
  // not above 2049, and becomes 2100.
  std::int64_t year = now - now % 100 + yy;
  if (year > now + 50)
    year -= 100;
  else if (year <= now - 50)
    year += 100;
  return year;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<std::time_t> parseRfc850(std::string_view text, int currentYear) {
  Scanner sc{text};
  int wday, day, month, yy, h, m, sec;
  if (!sc.oneOf(kLongDays, wday) || !sc.literal(", ") || !sc.digits(2, day) || !sc.literal("-") ||
      !sc.oneOf(kMonths, month) || !sc.literal("-") || !sc.digits(2, yy) || !sc.literal(" ") ||
      !sc.clock(h, m, sec) || !sc.literal(" GMT") || !sc.s.empty())
    return std::nullopt;
  return toTime(fullYear(yy, currentYear), month, day, h, m, sec);
}

// "Sun Nov  6 08:49:37 1994"; the day is space-padded, two digits also allowed.
std::optional<std::time_t> parseAsctime(std::string_view text) {
  Scanner sc{text};
  int wday, day, month, year, h, m, sec;
  if (!sc.oneOf(kDays, wday) || !sc.literal(" ") || !sc.oneOf(kMonths, month) || !sc.literal(" "))
    return std::nullopt;
  // One space is already consumed; a second one is padding, so exactly one digit follows it.
  if (!(sc.literal(" ") ? sc.digits(1, day) : sc.digits(2, day))) return std::nullopt;
  if (!sc.literal(" ") || !sc.clock(h, m, sec) || !sc.literal(" ") || !sc.digits(4, year) ||
      !sc.s.empty())
    return std::nullopt;
  return toTime(year, month, day, h, m, sec);
}

}  // namespace
}  // namespace detail

std::string formatHttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  // The names come from the tables above, so the text does not depend on the locale.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", detail::kDays[tm.tm_wday],
                tm.tm_mday, detail::kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::optional<std::time_t> parseHttpDate(std::string_view text, int currentYear) {
  // No text fits two forms, as they already differ right after the first three letters of the day,
  // so the order does not affect the result.
  if (auto t = detail::parseImfFixdate(text)) return t;
  if (auto t = detail::parseRfc850(text, currentYear)) return t;
  return detail::parseAsctime(text);
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return parseHttpDate(text, tm.tm_year + 1900);
}

}  // namespace util
