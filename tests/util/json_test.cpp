/*
 * Checks the two JSON string escapers, the plain one and the one that also escapes characters with
 * a meaning in HTML. One table holds the input and the expected text of both; the first test
 * compares them directly, and a later one has a JSON parser read the same results back. The
 * escapers append to a string and add no quotes, so the tests supply these where needed.
 */
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string plain(std::string_view in) {
  std::string out;
  util::escapeJsonString(out, in);
  return out;
}

std::string htmlSafe(std::string_view in) {
  std::string out;
  util::escapeJsonStringHtmlSafe(out, in);
  return out;
}

struct EscapeCase {
  const char* name;
  // A std::string, so that the case with control characters can contain a NUL.
  std::string in;
  std::string plain;     // escapeJsonString
  std::string htmlSafe;  // escapeJsonStringHtmlSafe
};

const EscapeCase kCases[] = {
    {"empty", "", "", ""},
    {"plain ascii", "GET /a?b=c", "GET /a?b=c", "GET /a?b=c"},
    {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
    {"short escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t", "\\b\\f\\n\\r\\t"},
    {"other controls lowercase hex", std::string("\x00\x01\x1b\x1f", 4),
     "\\u0000\\u0001\\u001b\\u001f", "\\u0000\\u0001\\u001b\\u001f"},
    {"DEL unchanged", "a\x7f", "a\x7f", "a\x7f"},
    {"html characters", "<a href=x>&</a>", "<a href=x>&</a>",
     "\\u003ca href=x\\u003e\\u0026\\u003c/a\\u003e"},
    {"valid two three four byte", "\xc2\xb5 \xe2\x82\xac \xf0\x9f\x98\x80",
     "\xc2\xb5 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc2\xb5 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"line and paragraph separators", "\xe2\x80\xa8|\xe2\x80\xa9", "\xe2\x80\xa8|\xe2\x80\xa9",
     "\\u2028|\\u2029"},
    {"replacement char itself unchanged", "\xef\xbf\xbd", "\xef\xbf\xbd", "\xef\xbf\xbd"},
    {"stray continuation byte", "a\x80z", "a\\ufffdz", "a\\ufffdz"},
    {"lone lead bytes", "\xc3\xff\xfe", "\\ufffd\\ufffd\\ufffd", "\\ufffd\\ufffd\\ufffd"},
    {"cut sequence: each byte replaced",
     "\xe2\x82"
     "A",
     "\\ufffd\\ufffdA", "\\ufffd\\ufffdA"},
    {"cut at end of text", "x\xf0\x9f\x98", "x\\ufffd\\ufffd\\ufffd", "x\\ufffd\\ufffd\\ufffd"},
    {"overlong slash", "\xc0\xaf", "\\ufffd\\ufffd", "\\ufffd\\ufffd"},
    {"overlong three byte", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd", "\\ufffd\\ufffd\\ufffd"},
    {"surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd", "\\ufffd\\ufffd\\ufffd"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd",
     "\\ufffd\\ufffd\\ufffd\\ufffd"},
    {"largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
};

TEST(EscapeJsonString, Table) {
  for (const EscapeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain(c.in), c.plain);
    EXPECT_EQ(htmlSafe(c.in), c.htmlSafe);
  }
}

TEST(EscapeJsonString, AppendsToWhatIsThere) {
  std::string out = "\"x\":\"";
  util::escapeJsonString(out, "a\"");
  EXPECT_EQ(out, "\"x\":\"a\\\"");
}

TEST(EscapeJsonString, ResultParsesBackToTheValidText) {
  for (const EscapeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::string& escaped : {plain(c.in), htmlSafe(c.in)}) {
      // The last argument turns exceptions off: a bad text yields a discarded value, which is no
      // string and fails the next check.
      auto parsed = nlohmann::json::parse("\"" + escaped + "\"", nullptr, false);
      ASSERT_TRUE(parsed.is_string()) << escaped;
      // Text with replaced bytes cannot read back as it was, so only inputs that the plain escaper
      // leaves unchanged are compared. For those, the HTML escapes must decode to the original
      // characters.
      if (plain(c.in) == c.in) {
        EXPECT_EQ(parsed.get<std::string>(), c.in);
      }
    }
  }
  // Covers what the condition above skips: a quote, a backslash and a line end, mixed with HTML
  // characters and a separator.
  auto parsed = nlohmann::json::parse("\"" + htmlSafe("<\"\\\n&\xe2\x80\xa8>") + "\"");
  EXPECT_EQ(parsed.get<std::string>(), "<\"\\\n&\xe2\x80\xa8>");
}

}  // namespace
