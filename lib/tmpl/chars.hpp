#pragma once

// The ASCII character classes that the context machine and the escapers read text by.

#include <cstddef>
#include <string_view>

#include "util/ascii.hpp"
#include "util/hex.hpp"

namespace tmpl::detail {

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }

constexpr bool isHexDigit(char c) { return util::hexValue(c) >= 0; }

// The white space of HTML: tab, LF, FF, CR and space.
constexpr bool isHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// True when `s` holds `lowerWord` at `pos`, compared without regard to ASCII case.
constexpr bool startsWithIgnoreCase(std::string_view s, std::size_t pos,
                                    std::string_view lowerWord) {
  return s.size() - pos >= lowerWord.size() &&
         util::equalsIgnoreCase(s.substr(pos, lowerWord.size()), lowerWord);
}

// True when `s` holds `lowerWord` anywhere, compared without regard to ASCII case.
constexpr bool containsIgnoreCase(std::string_view s, std::string_view lowerWord) {
  for (std::size_t i = 0; i + lowerWord.size() <= s.size(); ++i)
    if (startsWithIgnoreCase(s, i, lowerWord)) return true;
  return false;
}

}  // namespace tmpl::detail
