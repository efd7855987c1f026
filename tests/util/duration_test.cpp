/*
 * Checks util::formatDuration against a table of nanosecond counts and their texts, from zero to
 * the most negative count.
 */
#include "util/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using std::chrono::nanoseconds;

struct DurationCase {
  std::int64_t ns;
  const char* text;
};

// Each unit builds on the one before in 64 bits; an hour is 3600000000000 ns, too much for 32.
constexpr std::int64_t kUs = 1000, kMs = 1000 * kUs, kS = 1000 * kMs, kMin = 60 * kS,
                       kH = 60 * kMin;

// Once a larger unit appears the smaller ones stay, even at zero: one hour is "1h0m0s". INT64_MIN
// is listed because its magnitude has no positive int64 counterpart, so plain negation would
// overflow.
const DurationCase kCases[] = {
    {0, "0s"},
    {1, "1ns"},
    {850, "850ns"},
    {999, "999ns"},
    {kUs, "1\xc2\xb5s"},
    {1500, "1.5\xc2\xb5s"},
    {250 * kUs, "250\xc2\xb5s"},
    {999'999, "999.999\xc2\xb5s"},
    {kMs, "1ms"},
    {1'234'567, "1.234567ms"},
    {999'999'999, "999.999999ms"},
    {kS, "1s"},
    {1'001'230'000, "1.00123s"},
    {1'000'214'000, "1.000214s"},
    {kMin + 1'500 * kMs, "1m1.5s"},
    {59 * kMin + 59 * kS, "59m59s"},
    {kH, "1h0m0s"},
    {kH + 5'250 * kMs, "1h0m5.25s"},
    {25 * kH + kMin + kS + 1, "25h1m1.000000001s"},
    {-1500, "-1.5\xc2\xb5s"},
    {INT64_MIN, "-2562047h47m16.854775808s"},
};

TEST(FormatDuration, Table) {
  for (const DurationCase& c : kCases) {
    EXPECT_EQ(util::formatDuration(nanoseconds(c.ns)), c.text) << c.ns;
  }
}

TEST(FormatDuration, UsesTheMicroSignNotGreekMu) {
  std::string text = util::formatDuration(nanoseconds(1500));
  EXPECT_NE(text.find("\xc2\xb5"), std::string::npos);
  // U+03BC looks the same as U+00B5 but is encoded in other bytes.
  EXPECT_EQ(text.find("\xce\xbc"), std::string::npos);
}

}  // namespace
