/*
 * Tables of inputs and expected results for the string functions behind static file names and
 * percent escapes: lexical cleaning, the last path element, the check of a decoded path, and
 * unescaping with its error text. The tests compare with EXPECT macros, so a failing row is
 * reported with its input and the rows after it still run. They share no state and can run in any
 * order.
 */
#include "web/path_clean.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace web {
namespace {

// A ".." cancels the element before it. With nothing left to cancel it stays in a relative path
// but vanishes at the root: "a/../../b" gives "../b", while "/a/../../b" gives "/b".
TEST(CleanPath, LexicalRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"a", "a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"a/./b/.", "a/b"},
      {"a/b/..", "a"},
      {"a/b/../..", "."},
      {"a/../../b", "../b"},
      {"../..", "../.."},
      {"../a/../..", "../.."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/../../b", "/b"},
      {"x/../a.css", "a.css"},
      {"a\\..\\b", "a\\..\\b"},
      {"...", "..."},
      {"..a/b", "..a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << "in: " << c.in;
}

// The result is whatever follows the last "/", so a trailing slash gives an empty name; cleanPath
// instead turns "a/" into "a".
TEST(BaseName, LastElement) {
  struct Case {
    const char* name;
    const char* base;
  } cases[] = {
      {"/work/lib/web/app.cpp", "app.cpp"},
      {"app.cpp", "app.cpp"},
      {"dir/", ""},
      {"/", ""},
      {"", ""},
      {"a//b", "b"},
      {"css/site.css", "site.css"},
      {"back\\slash", "back\\slash"},  // only "/" separates
  };
  for (const Case& c : cases) EXPECT_EQ(baseName(c.name), c.base) << c.name;
}

// One leading slash is optional, but a second one refuses the name. Climbing is judged on the
// cleaned result: "/x/../a.css" passes as "a.css", while "/x/../../main" would leave the root and
// is refused.
TEST(StaticFileName, AcceptsAndRefuses) {
  using namespace std::string_literals;
  struct Case {
    // A std::string, because some rows hold a NUL byte: the s suffix keeps what follows it, where
    // a const char* would end there.
    std::string decoded;
    std::optional<std::string> name;  // nothing: refused
  } cases[] = {
      {"", "."},
      {"/", "."},
      {"/a.css", "a.css"},
      {"a.css", "a.css"},
      {"/a.css/", "a.css"},
      {"/sub/", "sub"},
      {"/x/../a.css", "a.css"},
      {"/a b.css", "a b.css"},
      {"/.hidden", ".hidden"},
      {"/a\\b", "a\\b"},
      {"/..", std::nullopt},
      {"/../main", std::nullopt},
      {"/x/../../main", std::nullopt},
      {"/../x", std::nullopt},
      {"//a.css", std::nullopt},
      {"///a.css", std::nullopt},
      {"/a\0b"s, std::nullopt},
      {"/\xff.css", std::nullopt},
      {"/\xc3\xa9.css", "\xc3\xa9.css"},
      {"/\xed\xa0\x80", std::nullopt},  // a UTF-16 surrogate
      {"/\xc0\xaf", std::nullopt},      // overlong "/"
      {"/\xff/../a.css", "a.css"},      // only the cleaned name is checked
      {"/a\0/../b"s, "b"},
      {"/a/\xff/..", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(staticFileName(c.decoded), c.name) << "decoded: " << c.decoded;
  }
}

// Decoding is a single pass: "/%2541.css" becomes "/%41.css" and is not decoded again. A "+" stays
// as it is, unlike in parsePairs.
TEST(UnescapePath, DecodesOrNamesTheBadEscape) {
  struct Case {
    const char* raw;
    std::optional<std::string> value;
    const char* bad;
  } cases[] = {
      {"/a%20b.css", "/a b.css", ""}, {"/%2e%2E", "/..", ""},
      {"/%2541.css", "/%41.css", ""}, {"/a+b", "/a+b", ""},
      {"/%41%4a%4A", "/AJJ", ""},     {"%", std::nullopt, "%"},
      {"/%4", std::nullopt, "%4"},    {"/%zz/x", std::nullopt, "%zz"},
      {"/%4g", std::nullopt, "%4g"},  {"/ok%20then%x", std::nullopt, "%x"},
  };
  for (const Case& c : cases) {
    Unescaped u = unescapePath(c.raw);
    EXPECT_EQ(u.value, c.value) << "raw: " << c.raw;
    // The bad escape is compared only for rows that must fail; the empty string in the other rows
    // is a filler.
    if (!c.value) {
      EXPECT_EQ(u.badEscape, c.bad) << "raw: " << c.raw;
    }
  }
}

TEST(UnescapePath, ErrorTextQuotesTheEscape) {
  EXPECT_EQ(unescapeErrorText("%zz"),
            "failed to unescape path variable: invalid URL escape \"%zz\"");
  EXPECT_EQ(unescapeErrorText("%"), "failed to unescape path variable: invalid URL escape \"%\"");
}

// The offending text is quoted: what is not printable in it is escaped.
TEST(UnescapePath, ErrorTextEscapesWhatIsNotPrintable) {
  // The expected text includes the surrounding quotes. Valid UTF-8 such as \xc3\xa9 stays
  // readable, while the stray bytes \xff\xfe come out as hex.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%zz", "\"%zz\""},      {"%\"\\", "\"%\\\"\\\\\""},       {"%\n\t", "\"%\\n\\t\""},
      {"%\x01", "\"%\\x01\""}, {"%\xff\xfe", "\"%\\xff\\xfe\""}, {"%\xc3\xa9", "\"%\xc3\xa9\""},
      {"%\x7f", "\"%\\x7f\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unescapeErrorText(c.in),
              std::string("failed to unescape path variable: invalid URL escape ") + c.out)
        << "in: " << c.in;
}

}  // namespace
}  // namespace web
