/*
 * Feeds escaped text to the path and form decoders and compares what comes back, then checks the
 * encoder that appends one byte as an escape. The two decoders differ on '+', which a path keeps
 * and a form turns into a space. The path decoder is called in two shapes, one returning an
 * optional and one filling a string and an offset.
 */
#include "util/percent.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

TEST(PercentDecodePath, Table) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: malformed
  };
  const Case cases[] = {
      {"/plain", "/plain"},
      {"/a%20b", "/a b"},
      {"%2f%2F", "//"},
      {"a+b", "a+b"},
      {"%e2%82%ac", "\xe2\x82\xac"},
      {"%", nullptr},
      {"%4", nullptr},
      {"%4g", nullptr},
      {"/x%", nullptr},
      {"%%41", nullptr},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto got = util::percentDecodePath(c.in);
    if (c.out) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      EXPECT_FALSE(got.has_value()) << c.in;
    }
  }
}

TEST(PercentDecodePath, OffsetOfTheFirstMalformedEscape) {
  struct Case {
    const char* in;
    std::size_t badAt;
  };
  // In "%41%zz%" the good escape takes offsets 0 to 2, so 3 is reported and not the later bad '%'
  // at 6.
  const Case cases[] = {
      {"%", 0}, {"/x%", 2}, {"/x%4", 2}, {"%41%zz%", 3}, {"a%%41", 1}, {"%20%2", 3},
  };
  for (const Case& c : cases) {
    std::string out;
    // No input here is 99 characters long, so an offset that was never written cannot match by
    // chance.
    std::size_t badAt = 99;
    EXPECT_FALSE(util::percentDecodePath(c.in, out, badAt)) << c.in;
    EXPECT_EQ(badAt, c.badAt) << c.in;
  }
  std::string out;
  std::size_t badAt = 99;
  EXPECT_TRUE(util::percentDecodePath("%41+", out, badAt));
  EXPECT_EQ(out, "A+");
  EXPECT_EQ(badAt, 99u);  // left alone on success
}

TEST(PercentDecodeForm, Table) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: malformed
  };
  const Case cases[] = {
      {"a+b", "a b"}, {"+++", "   "}, {"%2B+%2b", "+ +"}, {"x%20y", "x y"}, {"plain", "plain"},
      {"", ""},       {"%", nullptr}, {"a+%4", nullptr},  {"%g0", nullptr}, {"%0A%0d", "\n\r"},
  };
  for (const Case& c : cases) {
    // Starts non-empty, so a decoder that appended instead of replacing would fail on the
    // successful rows.
    std::string out = "stale";
    const bool ok = util::percentDecodeForm(c.in, out);
    EXPECT_EQ(ok, c.out != nullptr) << c.in;
    if (ok && c.out) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(AppendPercentByte, UpperCaseDigits) {
  std::string out = "<";
  for (unsigned char b : {0x00, 0x2F, 0xE9, 0xFF}) util::appendPercentByte(out, b);
  EXPECT_EQ(out, "<%00%2F%E9%FF");
}

}  // namespace
