#include "util/percent.hpp"

#include <gtest/gtest.h>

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

}  // namespace
