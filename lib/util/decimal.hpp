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
  // Counted toward the negative end, which holds one value more than the positive one.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  if (v == kMin) return std::nullopt;
  return -v;
}

}  // namespace util
