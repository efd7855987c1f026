/*
 * Checks the ASCII helpers for letter case, spaces and trimming. The single-character functions
 * are compared with a plain rule for all 256 byte values, and the text functions with short
 * examples, among them bytes that a locale might treat as letters or spaces.
 */
#include "util/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(AsciiCase, EveryByte) {
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, values from 128 up turn negative here, so the functions are also tried
    // with negative arguments.
    const char c = static_cast<char>(b);
    // Upper and lower case ASCII letters are 32 apart: 'A' is 65 and 'a' is 97.
    const char lower = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    const char upper = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c;
    EXPECT_EQ(util::lowerAscii(c), lower) << "byte " << b;
    EXPECT_EQ(util::upperAscii(c), upper) << "byte " << b;
  }
}

TEST(AsciiCase, Texts) {
  // Bytes past ASCII never fold, whatever the locale says of them.
  EXPECT_EQ(util::toLowerAscii("Content-TYPE \xc3\x89\xc9"), "content-type \xc3\x89\xc9");
  EXPECT_TRUE(util::equalsIgnoreCase("Keep-Alive", "keep-alive"));
  EXPECT_FALSE(util::equalsIgnoreCase("keep-alive", "keep-aliv"));
  // In Latin-1 these two are a letter in both cases, 0x20 apart just like 'A' and 'a', yet they
  // must stay different.
  EXPECT_FALSE(util::equalsIgnoreCase("\xc9", "\xe9"));
  EXPECT_FALSE(util::equalsIgnoreCase("[", "{"));  // 0x5B and 0x7B differ by the case bit only
}

TEST(AsciiSpace, EveryByte) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool blank = c == ' ' || c == '\t';
    const bool space = blank || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(util::isBlank(c), blank) << "byte " << b;
    EXPECT_EQ(util::isAsciiSpace(c), space) << "byte " << b;
  }
}

TEST(Trim, Table) {
  struct Case {
    const char* name;
    // A std::string, so that the NUL case can carry its length; a C string would end at the first
    // NUL.
    std::string in;
    std::string blanks;  // trimBlanks
    std::string space;   // trimIf with isAsciiSpace
  } cases[] = {
      {"nothing to trim", "a b", "a b", "a b"},
      {"blanks at both ends", " \t a b \t ", "a b", "a b"},
      {"line ends are no blanks", "\r\n a \n", "\r\n a \n", "a"},
      {"vertical tab and form feed", "\v\fa\f", "\v\fa\f", "a"},
      {"only blanks", " \t ", "", ""},
      {"empty", "", "", ""},
      {"inner blanks stay", "a \t b", "a \t b", "a \t b"},
      {"NUL is no space", std::string("\0a\0", 3), std::string("\0a\0", 3),
       std::string("\0a\0", 3)},
      {"no-break space is no space",
       "\xc2\xa0"
       "a",
       "\xc2\xa0"
       "a",
       "\xc2\xa0"
       "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::trimBlanks(c.in), c.blanks) << c.name;
    // The same input goes through both trims: "\r\n a \n" keeps everything under trimBlanks, since
    // its outer bytes are line ends, and shrinks to "a" here.
    EXPECT_EQ(util::trimIf(c.in, util::isAsciiSpace), c.space) << c.name;
  }
}

}  // namespace
