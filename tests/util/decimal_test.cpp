/*
 * Checks util::parseDecimal, which turns a whole text into a signed 64-bit number or gives
 * nullopt. The table covers which signs each DecimalSign mode lets through, stray characters, and
 * both ends of the range. A second test reads back values next to those ends and next to zero, and
 * a static_assert shows that the function also runs at compile time.
 */
#include "util/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using util::DecimalSign;

TEST(ParseDecimal, Table) {
  constexpr std::int64_t kMax = INT64_MAX;
  constexpr std::int64_t kMin = INT64_MIN;
  struct Case {
    const char* name;
    std::string text;
    DecimalSign sign;
    // Failure is nullopt and not a special number, since every int64 value is a possible result.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"digits", "1337", DecimalSign::kNone, 1337},
      {"zero", "0", DecimalSign::kNone, 0},
      {"leading zeros", "007", DecimalSign::kNone, 7},
      {"many leading zeros", "0000000000000000000000042", DecimalSign::kNone, 42},
      {"largest", "9223372036854775807", DecimalSign::kNone, kMax},
      {"one past the largest", "9223372036854775808", DecimalSign::kNone, std::nullopt},
      {"far past the largest", "99999999999999999999", DecimalSign::kNone, std::nullopt},
      {"empty", "", DecimalSign::kNone, std::nullopt},
      {"plus where no sign is allowed", "+5", DecimalSign::kNone, std::nullopt},
      {"minus where no sign is allowed", "-5", DecimalSign::kNone, std::nullopt},
      {"blank in front", " 5", DecimalSign::kNone, std::nullopt},
      {"blank behind", "5 ", DecimalSign::kNone, std::nullopt},
      {"letter inside", "1a2", DecimalSign::kNone, std::nullopt},
      {"hex prefix", "0x10", DecimalSign::kNone, std::nullopt},
      {"NUL byte", std::string("1\0", 2), DecimalSign::kNone, std::nullopt},
      {"non-ASCII digit", "\xd9\xa3", DecimalSign::kNone, std::nullopt},
      {"plus allowed", "+5", DecimalSign::kPlus, 5},
      {"plus allowed, without it", "5", DecimalSign::kPlus, 5},
      {"plus alone", "+", DecimalSign::kPlus, std::nullopt},
      {"two pluses", "++5", DecimalSign::kPlus, std::nullopt},
      {"minus where only plus is allowed", "-5", DecimalSign::kPlus, std::nullopt},
      {"plus, largest", "+9223372036854775807", DecimalSign::kPlus, kMax},
      {"plus, past the largest", "+9223372036854775808", DecimalSign::kPlus, std::nullopt},
      {"minus", "-42", DecimalSign::kPlusMinus, -42},
      {"minus zero", "-0", DecimalSign::kPlusMinus, 0},
      {"plus with both allowed", "+42", DecimalSign::kPlusMinus, 42},
      {"smallest", "-9223372036854775808", DecimalSign::kPlusMinus, kMin},
      {"one below the smallest", "-9223372036854775809", DecimalSign::kPlusMinus, std::nullopt},
      {"largest with both allowed", "9223372036854775807", DecimalSign::kPlusMinus, kMax},
      {"positive minimum magnitude", "9223372036854775808", DecimalSign::kPlusMinus, std::nullopt},
      {"minus alone", "-", DecimalSign::kPlusMinus, std::nullopt},
      {"sign after digits", "5-", DecimalSign::kPlusMinus, std::nullopt},
  };
  // Two kinds of long input are told apart here: leading zeros do not count towards overflow, so a
  // long run of them before 42 still gives 42, while twenty nines exceed even an unsigned 64-bit
  // number and must not wrap round into a plausible result. The smallest value needs care of its
  // own, because its magnitude 9223372036854775808 is one more than the largest positive value: it
  // is accepted with a minus and refused without.
  for (const Case& c : cases) EXPECT_EQ(util::parseDecimal(c.text, c.sign), c.want) << c.name;
}

TEST(ParseDecimal, EveryValueNearTheEdgesReadsBack) {
  for (std::int64_t d = 0; d < 1000; ++d) {
    const std::int64_t hi = INT64_MAX - d;
    const std::int64_t lo = INT64_MIN + d;
    // Called without a mode, as digits alone need no sign.
    EXPECT_EQ(util::parseDecimal(std::to_string(hi)), hi);
    // The text starts with a minus, so the mode that allows one has to be given.
    EXPECT_EQ(util::parseDecimal(std::to_string(lo), DecimalSign::kPlusMinus), lo);
    EXPECT_EQ(util::parseDecimal(std::to_string(d)), d);
  }
}

static_assert(util::parseDecimal("65535") == 65535, "usable in constant expressions");

}  // namespace
