#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/hex.hpp"

namespace util {

// Decodes every "%XX" escape (two hex digits, either case) of a URL path; other bytes, "+"
// included, are kept as they are. A "%" that is not followed by two hex digits makes the
// whole text malformed: nothing is returned.
std::optional<std::string> percentDecodePath(std::string_view text);

// The same into `out` (replaced); false for a malformed escape, `out` then unspecified.
bool percentDecodePath(std::string_view text, std::string& out);

// The same, with the offset of the first malformed "%" in `badAt` when it fails.
bool percentDecodePath(std::string_view text, std::string& out, std::size_t& badAt);

// Decodes a name or value of a query string or url-encoded form into `out` (replaced): "%XX"
// as for paths, and "+" as a space. False for a malformed escape, `out` then unspecified.
bool percentDecodeForm(std::string_view text, std::string& out);

// Appends byte `b` as "%" and two upper-case hexadecimal digits, the form URLs write escapes in.
inline void appendPercentByte(std::string& out, unsigned char b) {
  out += '%';
  appendHexByte(out, b, HexCase::kUpper);
}

}  // namespace util
