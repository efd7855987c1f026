/*
 * Compares three ways of writing text with escapes. The first escapes controls, quotes and
 * backslashes under a prefix chosen by the caller and leaves other bytes alone. The second puts
 * double quotes around the text and also escapes invalid UTF-8 and unprintable characters. The
 * third writes a single character for a quote mark given by the caller.
 */
#include "util/quote.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string controls(std::string_view in, std::string_view prefix) {
  std::string out;
  util::appendEscapedControls(out, in, prefix);
  return out;
}

TEST(AppendEscapedControls, Table) {
  struct Case {
    const char* name;
    // A std::string can hold a NUL byte, provided the row gives the length, as the five-byte row
    // does.
    std::string in;
    std::string json;  // prefix "\\u00"
    std::string hex;   // prefix "\\x"
  } cases[] = {
      {"plain", "listen tcp :1337", "listen tcp :1337", "listen tcp :1337"},
      {"empty", "", "", ""},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
      {"line feed, return, tab", "a\nb\rc\td", "a\\nb\\rc\\td", "a\\nb\\rc\\td"},
      {"other controls and DEL", std::string("\x00\x1b\x7f\b\f", 5),
       "\\u0000\\u001b\\u007f\\u0008\\u000c", "\\x00\\x1b\\x7f\\x08\\x0c"},
      {"non-ASCII unchanged, valid or not", "caf\xc3\xa9 \xe2\x87\xa8 \xff\xc2\x85",
       "caf\xc3\xa9 \xe2\x87\xa8 \xff\xc2\x85", "caf\xc3\xa9 \xe2\x87\xa8 \xff\xc2\x85"},
      {"single quote and markup unchanged", "'<&>'", "'<&>'", "'<&>'"},
      {"escape at both ends", "\"x\n", "\\\"x\\n", "\\\"x\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(controls(c.in, "\\u00"), c.json);
    EXPECT_EQ(controls(c.in, "\\x"), c.hex);
  }
}

// With the JSON prefix every ASCII text comes out as a JSON string body that reads back.
TEST(AppendEscapedControls, JsonReadsBack) {
  std::string all;
  // Stops below 0x80 because a lone higher byte is not valid UTF-8 and the JSON parser would
  // reject it.
  for (int b = 0; b < 0x80; ++b) all += static_cast<char>(b);
  // The function adds no quotes around the text, so the string literal is completed here.
  const std::string json = "\"" + controls(all, "\\u00") + "\"";
  EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), all);
}

TEST(AppendQuoted, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "index", "\"index\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\", "\"a\\\"b\\\\\""},
      {"C escapes", "\a\b\t\n\v\f\r", "\"\\a\\b\\t\\n\\v\\f\\r\""},
      {"other C0 and DEL", std::string("\x00\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\""},
      {"single quote unchanged", "it's", "\"it's\""},
      {"invalid UTF-8 bytes", "\xff\xfe\xc3", "\"\\xff\\xfe\\xc3\""},
      {"C1 control", "\xc2\x85", "\"\\u0085\""},
      {"printable non-ASCII", "caf\xc3\xa9 \xe2\x87\xa8", "\"caf\xc3\xa9 \xe2\x87\xa8\""},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"noncharacters", "\xef\xb7\x90\xef\xbf\xbe", "\"\\ufdd0\\ufffe\""},
      {"noncharacter past the BMP", "\xf0\x9f\xbf\xbf", "\"\\U0001ffff\""},
      {"character past the BMP", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"a bad escape's text", "%\xc3\xa9", "\"%\xc3\xa9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(util::quoted(c.in), c.out) << c.name;
}

TEST(AppendQuotedRune, QuoteOfItsOwn) {
  struct Case {
    char32_t cp;
    // The same character as cp, in UTF-8. Printable 0xe9 comes out as these bytes, 0x85 as an
    // escape.
    std::string bytes;
    std::string out;
  } cases[] = {
      {'\'', "'", "\\'"},
      {'"', "\"", "\""},  // only the quote in use is escaped
      {'\\', "\\", "\\\\"},
      {'a', "a", "a"},
      {'\n', "\n", "\\n"},
      {0x85, "\xc2\x85", "\\u0085"},
      {0xe9, "\xc3\xa9", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    std::string out;
    util::appendQuotedRune(out, c.cp, c.bytes, '\'');
    EXPECT_EQ(out, c.out) << static_cast<unsigned>(c.cp);
  }
}

}  // namespace
