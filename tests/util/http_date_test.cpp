#include "util/http_date.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace util {
namespace {

constexpr std::time_t kNov6 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(ParseHttpDate, ThreeForms) {
  struct Case {
    const char* text;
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
  for (const Case& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.t) << c.text;
}

TEST(ParseHttpDate, RejectsOtherText) {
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
