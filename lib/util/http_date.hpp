#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// The IMF-fixdate form of an HTTP date, always in UTC: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::time_t t);

// Reads an HTTP date in any of its three forms (IMF-fixdate, the obsolete RFC 850 form,
// asctime); nothing for any other text.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace util
