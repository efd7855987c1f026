#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// The IMF-fixdate form of an HTTP date, always in UTC: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::time_t t);

// Reads an HTTP date in any of its three forms (IMF-fixdate, the obsolete RFC 850 form,
// asctime); nothing for any other text. The two-digit year of the RFC 850 form is the year
// with those digits that is at most 50 years after the current (UTC) year and less than 50
// before it: a year that would seem more than 50 years ahead is the latest past one.
std::optional<std::time_t> parseHttpDate(std::string_view text);

// The same with the current year given, so that the two-digit years do not depend on the clock.
std::optional<std::time_t> parseHttpDate(std::string_view text, int currentYear);

}  // namespace util
