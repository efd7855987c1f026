/*
 * Checks two character predicates against all 256 byte values and a whole-string predicate against
 * chosen texts. The MIME set is the token set plus the two braces, and an empty string is no
 * token.
 */
#include "util/token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

bool isAlnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Each table against its grammar written out the other way round: what it takes, not what
// it leaves out.
TEST(TokenChars, EveryByte) {
  constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  constexpr std::string_view kMimeMarks = "!#$%&'*+-.^_`|~{}";
  // An int counter, since an unsigned char would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The view leaves out the literal's terminator, so byte 0 is not found among the marks.
    const bool token = isAlnum(b) || (b < 0x80 && kTokenMarks.find(c) != std::string_view::npos);
    const bool mime = isAlnum(b) || (b < 0x80 && kMimeMarks.find(c) != std::string_view::npos);
    EXPECT_EQ(util::isTokenChar(c), token) << "byte " << b;
    EXPECT_EQ(util::isMimeTokenChar(c), mime) << "byte " << b;
  }
}

TEST(IsToken, Table) {
  struct Case {
    std::string text;
    bool token;
  } cases[] = {
      {"GET", true},   {"Content-Type", true}, {"x!#$%&'*+-.^_`|~9", true},
      {"", false},     {"a b", false},         {"a:b", false},
      {"{a}", false},  {"caf\xc3\xa9", false}, {std::string("a\0b", 3), false},
      {"a\tb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(util::isToken(c.text), c.token) << c.text;
}

}  // namespace
