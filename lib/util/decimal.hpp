#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace util {

// Which sign may stand in front of the digits.
enum class DecimalSign {
  kNone,       // digits only
  kPlus,       // an optional "+"
  kPlusMinus,  // an optional "+" or "-"
};

// The value of `text` as a decimal integer: the allowed sign, then one or more ASCII digits
// (leading zeros allowed), within the signed 64-bit range (down to its minimum only after a
// "-"). Nothing for an empty text, a sign alone, a sign that is not allowed, any other byte
// (white space included) or a value out of range.
constexpr std::optional<std::int64_t> parseDecimal(std::string_view text,
                                                   DecimalSign sign = DecimalSign::kNone) {
  bool negative = false;
  if (!text.empty() && sign != DecimalSign::kNone &&
      (text.front() == '+' || (text.front() == '-' && sign == DecimalSign::kPlusMinus))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude may reach 2^63 - 1, or 2^63 after a "-".
  constexpr std::uint64_t kMaxBefore = std::numeric_limits<std::int64_t>::max() / 10;
  const unsigned maxLast = negative ? 8 : 7;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (v > kMaxBefore || (v == kMaxBefore && d > maxLast)) return std::nullopt;
    v = v * 10 + d;
  }
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

}  // namespace util
