/*
 * Checks parseHttpDate, which reads the three date forms of HTTP into a time_t or gives nullopt
 * for other text. The form with a two-digit year needs a current year to settle the century; most
 * tests pass it in, so their results do not depend on the day they run, and one test leaves it out
 * to check that the clock is used. newYear computes the expected times independently through
 * timegm.
 */
#include "util/http_date.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <optional>

namespace util {
namespace {

constexpr std::time_t kNov6 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// A current year under which the two-digit years from 69 on are 19xx and the rest 20xx.
constexpr int kYear2018 = 2018;

TEST(ParseHttpDate, ThreeForms) {
  struct Case {
    const char* text;
    // An optional, because -1 is a real result here: the last second of 1969.
    std::optional<std::time_t> t;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kNov6},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kNov6},
      {"Sun Nov  6 08:49:37 1994", kNov6},
      {"Sun Nov 16 08:49:37 1994", kNov6 + 10 * 86400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Monday, 01-Jan-68 00:00:00 GMT", 3092601600},  // two-digit years below 69 are 20xx
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      // The day name is not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", kNov6},
  };
  // The form that starts with the day name and month pads a one-digit day with a space, so 6
  // November has two spaces and 16 November one.
  for (const Case& c : cases) EXPECT_EQ(parseHttpDate(c.text, kYear2018), c.t) << c.text;
}

// 1 January of `year`, 00:00:00 UTC.
std::time_t newYear(int year) {
  // Zeroing leaves the month at 0, which is January, and the time at midnight.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mday = 1;
  // timegm reads the fields as UTC, where mktime would shift the result by the local time zone.
  return timegm(&tm);
}

// The year chosen is the one with the given last two digits that lies from 49 years back to 50
// years ahead. For 2026 that is 1977 to 2076, so 76 gives 2076 and 77 gives 1977. The day name is
// the same throughout, since it plays no part in the result.
TEST(ParseHttpDate, TwoDigitYearAtMostFiftyYearsAhead) {
  struct Case {
    int currentYear;
    const char* text;
    int year;
  } cases[] = {
      {2026, "Thursday, 01-Jan-70 00:00:00 GMT", 2070},
      {2026, "Thursday, 01-Jan-76 00:00:00 GMT", 2076},  // exactly 50 years ahead
      {2026, "Thursday, 01-Jan-77 00:00:00 GMT", 1977},  // 51 years ahead: the past
      {2026, "Thursday, 01-Jan-99 00:00:00 GMT", 1999},
      {2026, "Thursday, 01-Jan-26 00:00:00 GMT", 2026},
      {2026, "Thursday, 01-Jan-00 00:00:00 GMT", 2000},
      {2018, "Thursday, 01-Jan-68 00:00:00 GMT", 2068},
      {2018, "Thursday, 01-Jan-69 00:00:00 GMT", 1969},
      // Near a century's end the next century is nearer.
      {2099, "Thursday, 01-Jan-00 00:00:00 GMT", 2100},
      {2099, "Thursday, 01-Jan-49 00:00:00 GMT", 2149},
      {2099, "Thursday, 01-Jan-50 00:00:00 GMT", 2050},
      {1999, "Thursday, 01-Jan-00 00:00:00 GMT", 2000},
      {1999, "Thursday, 01-Jan-49 00:00:00 GMT", 2049},
      {1999, "Thursday, 01-Jan-50 00:00:00 GMT", 1950},
      {2100, "Thursday, 01-Jan-50 00:00:00 GMT", 2150},
      {2100, "Thursday, 01-Jan-51 00:00:00 GMT", 2051},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseHttpDate(c.text, c.currentYear), newYear(c.year))
        << c.text << " in " << c.currentYear;
  }
}

TEST(ParseHttpDate, ClockYearIsThePivot) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // UTC, to agree with the GMT dates built below; the local year can differ around New Year.
  gmtime_r(&now, &tm);
  const int year = tm.tm_year + 1900;
  // 50 years ahead stays ahead; 51 years ahead is a century back.
  char ahead[64], behind[64];
  // The remainder with %02d keeps two digits across a century: in 2050, 50 years ahead is written
  // "00".
  std::snprintf(ahead, sizeof ahead, "Friday, 01-Jan-%02d 00:00:00 GMT", (year + 50) % 100);
  std::snprintf(behind, sizeof behind, "Friday, 01-Jan-%02d 00:00:00 GMT", (year + 51) % 100);
  EXPECT_EQ(parseHttpDate(ahead), newYear(year + 50));
  EXPECT_EQ(parseHttpDate(behind), newYear(year + 51 - 100));
}

TEST(ParseHttpDate, RejectsOtherText) {
  // The texts are near misses of the accepted forms: a wrong zone, a blank at either end, a
  // missing zero or pad, wrong letter case, the year length of another form. Values out of range
  // fail as well, including second 60 and 29 February 1900, which was no leap year, while 2000 in
  // the first test was.
  const char* cases[] = {
      "",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun 06 Nov 1994 08:49:37 GMT",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 32 Nov 1994 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",
      "Sun, 29 Feb 1900 08:49:37 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:60 GMT",
      "Sun, 06 Xyz 1994 08:49:37 GMT",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37 94",
      "Sun Nov  6 08:49:37 1994 GMT",
      "1994-11-06T08:49:37Z",
      "784111777",
  };
  for (const char* c : cases) EXPECT_EQ(parseHttpDate(c), std::nullopt) << c;
}

TEST(ParseHttpDate, RoundTripsFormat) {
  for (std::time_t t : {std::time_t(0), kNov6, std::time_t(1700000000), std::time_t(4102444799)})
    EXPECT_EQ(parseHttpDate(formatHttpDate(t)), t) << t;
}

}  // namespace
}  // namespace util
