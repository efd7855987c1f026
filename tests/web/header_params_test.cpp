/*
 * Checks the parsing of header values such as "form-data; name=x", together with smaller readers
 * for quoted strings and for runs of matching characters. Each table row pairs one input with all
 * that must come out of it. takeQuoted and takeWhile cut what they take off the front of the
 * caller's string_view, so the tests also state what has to be left there.
 */
#include "web/header_params.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace web {
namespace {

TEST(ParseHeaderValue, Table) {
  struct Case {
    const char* what;
    std::string text;
    // When this is false, the two members below are placeholders that are never compared.
    bool ok;
    std::string value;
    std::vector<std::pair<std::string, std::string>> params;
  };
  // The value and the parameter names come out in lower case, so "x=1; X=2" counts as one name
  // given twice and fails. An empty parameter value passes only in quotes: filename="" gives an
  // empty string, while x= rejects the whole text.
  const Case cases[] = {
      {"plain type", "text/plain", true, "text/plain", {}},
      {"case and blanks",
       "  Multipart/Form-Data ;  Boundary=abc ",
       true,
       "multipart/form-data",
       {{"boundary", "abc"}}},
      {"quoted with escapes and separators",
       "form-data; name=\"a;b=\\\"c\\\\\"",
       true,
       "form-data",
       {{"name", "a;b=\"c\\"}}},
      {"empty quoted value", "form-data; filename=\"\"", true, "form-data", {{"filename", ""}}},
      {"trailing and doubled semicolons", "a/b;; x=1;", true, "a/b", {{"x", "1"}}},
      {"empty", "", false, "", {}},
      {"no value", "; a=1", false, "", {}},
      {"parameter without equals", "a/b; x", false, "", {}},
      {"parameter without value", "a/b; x=", false, "", {}},
      {"unterminated quote", "a/b; x=\"1", false, "", {}},
      {"name given twice", "a/b; x=1; X=2", false, "", {}},
      {"garbage after value", "a/b x", false, "", {}},
  };
  for (const Case& c : cases) {
    std::optional<HeaderValue> got = parseHeaderValue(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->value, c.value) << c.what;
    EXPECT_EQ(got->params, c.params) << c.what;
  }
}

TEST(HeaderValueReaders, TakeQuotedAndUnquote) {
  struct Case {
    const char* what;
    std::string in;
    std::string quoted;  // empty: none taken, the input stays
    std::string rest;
    std::string text;  // unquote(quoted)
  };
  // A taken empty string still has its two quotes, so it differs from the empty result that means
  // nothing was taken. In "abc\" the backslash uses up the last quote, which leaves the string
  // open and the input whole.
  const Case cases[] = {
      {"plain", "\"abc\"; x", "\"abc\"", "; x", "abc"},
      {"empty string", "\"\"", "\"\"", "", ""},
      {"escaped quote and backslash", "\"a\\\"b\\\\\"c", "\"a\\\"b\\\\\"", "c", "a\"b\\"},
      {"escaped ordinary byte", "\"\\x\"", "\"\\x\"", "", "x"},
      {"separators inside", "\"a;b=c\" d", "\"a;b=c\"", " d", "a;b=c"},
      {"not closed", "\"abc", "", "\"abc", ""},
      {"closing quote escaped", "\"abc\\\"", "", "\"abc\\\"", ""},
      {"backslash at the end", "\"abc\\", "", "\"abc\\", ""},
      {"no quote in front", " \"abc\"", "", " \"abc\"", ""},
      {"empty input", "", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string_view s = c.in;
    std::string_view quoted = takeQuoted(s);
    EXPECT_EQ(quoted, c.quoted) << c.what;
    EXPECT_EQ(s, c.rest) << c.what;
    EXPECT_EQ(unquote(quoted), c.text) << c.what;
  }
}

TEST(HeaderValueReaders, TakeWhile) {
  std::string_view s = "abc1;rest";
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  EXPECT_EQ(takeWhile(s, letter), "abc");
  EXPECT_EQ(s, "1;rest");
  // The view now starts at "1", so nothing is taken and the view does not move. A caller that
  // loops must check for the empty result.
  EXPECT_EQ(takeWhile(s, letter), "");
  EXPECT_EQ(s, "1;rest");
  std::string_view all = "xyz";
  EXPECT_EQ(takeWhile(all, letter), "xyz");
  EXPECT_TRUE(all.empty());
}

}  // namespace
}  // namespace web
