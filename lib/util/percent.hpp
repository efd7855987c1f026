#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// The value of one hexadecimal digit (either case), or -1.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes every "%XX" escape (two hex digits, either case) of a URL path; other bytes, "+"
// included, are kept as they are. A "%" that is not followed by two hex digits makes the
// whole text malformed: nothing is returned.
std::optional<std::string> percentDecodePath(std::string_view text);

// The same into `out` (replaced); false for a malformed escape, `out` then unspecified.
bool percentDecodePath(std::string_view text, std::string& out);

}  // namespace util
