#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// Splits a query string or an url-encoded body into (name, value) pairs, in their order.
// Pieces are separated by "&"; a piece holding ";" is dropped, an empty one skipped; name and
// value split at the first "=" (none: empty value). In both, "+" reads as a blank and "%XX" as
// the byte XX; a piece with a "%" not followed by two hex digits is dropped whole. The bytes
// are kept as they are otherwise; nothing is validated.
std::vector<std::pair<std::string, std::string>> parsePairs(std::string_view text);

}  // namespace web
