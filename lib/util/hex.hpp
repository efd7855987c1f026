#pragma once

#include <cstdint>
#include <string>

namespace util {

// The hexadecimal digits, indexed by their value.
inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

enum class HexCase { kLower, kUpper };

// The value of one hexadecimal digit (either case), or -1.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digit of the low four bits of `v`.
constexpr char hexDigit(std::uint32_t v, HexCase letters = HexCase::kLower) {
  return (letters == HexCase::kUpper ? kHexUpper : kHexLower)[v & 15];
}

// Appends the low `digits` hexadecimal digits of `v`, most significant first, zeros included.
inline void appendHex(std::string& out, std::uint32_t v, int digits,
                      HexCase letters = HexCase::kLower) {
  for (int k = digits - 1; k >= 0; --k) out += hexDigit(v >> (4 * k), letters);
}

// Appends the two digits of byte `b`.
inline void appendHexByte(std::string& out, unsigned char b, HexCase letters = HexCase::kLower) {
  const char pair[2] = {hexDigit(b >> 4u, letters), hexDigit(b, letters)};
  out.append(pair, 2);
}

}  // namespace util
