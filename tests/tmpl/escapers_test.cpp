/*
 * Feeds texts to the escapers and compares the appended output byte for byte. Those that share one
 * signature run from a table through a function pointer, and eight of them also run on long
 * repeated inputs, whose result must equal the escaped units joined together. The JavaScript value
 * escaper takes a Value instead of a text, so it has its own helper and test. The record type for
 * that test is registered between two unnamed namespaces, since a specialization of Record belongs
 * in namespace tmpl.
 */
#include "tmpl/escapers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/value.hpp"

namespace tmpl {
namespace {

using namespace std::string_view_literals;

using StringEscaper = void (*)(std::string&, std::string_view);

// Both views point at string literals, which live as long as the program. A plain literal converts
// to a view only up to its first NUL, so a row with a NUL in its text needs the sv suffix.
struct EscaperCase {
  const char* what;
  StringEscaper fn;
  std::string_view in;
  std::string_view out;
};

// Filters swap a refused input for a fixed word, while escapers rewrite single characters. In the
// percent row %41 is complete and stays, but %zz and the cut-off %4 have their percent sign
// encoded, giving %25zz and %254. The truncated bytes E2 82 yield two replacement characters, one
// for each byte. The space after a CSS escape such as \22 ends it; without it, a following b would
// be read as another hex digit.
const EscaperCase kEscaperCases[] = {
    {"text unchanged", escapeHtmlText, "Hello, world", "Hello, world"},
    {"text markup", escapeHtmlText, "<a href='x'>&\"</a>",
     "&lt;a href=&#39;x&#39;&gt;&amp;&#34;&lt;/a&gt;"},
    {"text NUL", escapeHtmlText, "a\0b"sv, "a&#xFFFD;b"},
    {"text invalid UTF-8", escapeHtmlText, "a\xC0z\xE2\x82",
     "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"text keeps valid UTF-8", escapeHtmlText, "caf\xC3\xA9 \xF0\x9F\x98\x80",
     "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    {"attr quotes", escapeHtmlAttr, "\"><img onerror=x>", "&#34;&gt;&lt;img onerror=x&gt;"},
    {"unquoted attr white space and equals", escapeHtmlAttrUnquoted, "a b\tc=d`e\n",
     "a&#32;b&#9;c&#61;d&#96;e&#10;"},
    {"attr name harmless", filterHtmlAttrName, "data-x1", "data-x1"},
    {"attr name handler", filterHtmlAttrName, "OnClick", "refusedvalue"},
    {"attr name style", filterHtmlAttrName, "STYLE", "refusedvalue"},
    {"attr name url attribute", filterHtmlAttrName, "href", "refusedvalue"},
    {"attr name containing uri", filterHtmlAttrName, "data-uri", "refusedvalue"},
    // The analysis reads an xmlns attribute as a URL, so its name passes no more than href.
    {"attr name xmlns", filterHtmlAttrName, "XMLNS", "refusedvalue"},
    {"attr name srcdoc", filterHtmlAttrName, "srcdoc", "refusedvalue"},
    {"attr name with markup", filterHtmlAttrName, "x=\"y\"", "refusedvalue"},
    {"attr name empty", filterHtmlAttrName, "", "refusedvalue"},
    {"scheme http", filterUrlScheme, "HTTP://example.com/", "HTTP://example.com/"},
    {"scheme mailto", filterUrlScheme, "mailto:a@b", "mailto:a@b"},
    {"relative path with colon later", filterUrlScheme, "/a:b", "/a:b"},
    {"no scheme", filterUrlScheme, "entries?id=1", "entries?id=1"},
    {"scheme javascript", filterUrlScheme, "JaVaScRiPt:alert(1)", "#refusedvalue"},
    {"scheme after space", filterUrlScheme, " javascript:alert(1)", "#refusedvalue"},
    {"scheme with tab", filterUrlScheme, "java\tscript:x", "#refusedvalue"},
    {"scheme data", filterUrlScheme, "data:text/html,<b>", "#refusedvalue"},
    {"normalize keeps reserved", normalizeUrl, "/a/b?c=d&e=f#g", "/a/b?c=d&e=f#g"},
    {"normalize encodes", normalizeUrl, "/a b\"<>\\^`{|}\x7F\xC3\xA9",
     "/a%20b%22%3C%3E%5C%5E%60%7B%7C%7D%7F%C3%A9"},
    {"normalize keeps valid percent", normalizeUrl, "%41%zz%4", "%41%25zz%254"},
    {"normalize invalid UTF-8", normalizeUrl, "\xFF", "%FF"},
    {"url part", escapeUrlPart, "a b&c=d/e?f#g~.-_", "a%20b%26c%3Dd%2Fe%3Ff%23g~.-_"},
    {"js string", escapeJsString, "a'b\"c\\d</script>",
     "a\\u0027b\\u0022c\\u005cd\\u003c\\/script\\u003e"},
    {"js string line breaks", escapeJsString, "a\r\nb\xE2\x80\xA8\xE2\x80\xA9\t",
     "a\\r\\nb\\u2028\\u2029\\t"},
    {"js string NUL and controls", escapeJsString, "\0\x01\x7F"sv, "\\u0000\\u0001\\u007f"},
    {"js string backquote and ampersand", escapeJsString, "`&", "\\u0060\\u0026"},
    {"js string slash", escapeJsString, "a/b</", "a\\/b\\u003c\\/"},
    {"js string invalid UTF-8", escapeJsString, "a\xC3", "a\\ufffd"},
    {"js regexp specials", escapeJsRegexp, "a.b*c/d(e)[f]{g}|h-i^$+?",
     "a\\.b\\*c\\/d\\(e\\)\\[f\\]\\{g\\}\\|h\\-i\\^\\$\\+\\?"},
    {"js regexp empty", escapeJsRegexp, "", "(?:)"},
    {"js regexp quotes", escapeJsRegexp, "'\"\n", "\\u0027\\u0022\\n"},
    {"css value colour", filterCssValue, "#ff0000", "#ff0000"},
    {"css value length", filterCssValue, "1.5em 10% -2px", "1.5em 10% -2px"},
    {"css value expression", filterCssValue, "expression(alert(1))", "refusedvalue"},
    {"css value url", filterCssValue, "url(javascript:x)", "refusedvalue"},
    {"css value word url", filterCssValue, "URL", "refusedvalue"},
    {"css value comment", filterCssValue, "/* x */", "refusedvalue"},
    {"css value declaration", filterCssValue, "red; background: x", "refusedvalue"},
    {"css value closes element", filterCssValue, "</style>", "refusedvalue"},
    {"css string", escapeCssString, "a\"b'c\\d</style>", "a\\22 b\\27 c\\5c d\\3c \\2f style\\3e "},
    {"css string line break and NUL", escapeCssString, "\n\0"sv, "\\0a \\fffd "},
    {"css string keeps words", escapeCssString, "Open Sans, serif", "Open Sans, serif"},
    {"builtin urlquery", builtinUrlquery, "a b&c", "a+b%26c"},
};

TEST(StringEscapers, Table) {
  for (const auto& c : kEscaperCases) {
    // A non-empty start shows that the escaper appends; one that cleared its output would lose the
    // prefix.
    std::string out = "prefix:";
    c.fn(out, c.in);
    EXPECT_EQ(out, "prefix:" + std::string(c.out)) << c.what;
  }
}

// Escaping is local to each character, so a long text escapes as the concatenation of its
// pieces. Long inputs are walked in blocks and chunks; repeating pieces of every length from
// 1 to 19 puts each special byte and UTF-8 sequence at every offset of them.
TEST(StringEscapers, LongTextEscapesAsItsPieces) {
  // The filters are absent because they accept or refuse a value as a whole, so their result for a
  // long text is not the results for its pieces joined.
  const struct {
    const char* what;
    StringEscaper fn;
  } escapers[] = {{"text", escapeHtmlText},
                  {"attr", escapeHtmlAttr},
                  {"unquoted", escapeHtmlAttrUnquoted},
                  {"js string", escapeJsString},
                  {"js regexp", escapeJsRegexp},
                  {"css string", escapeCssString},
                  {"url part", escapeUrlPart},
                  {"builtin html", builtinHtml}};
  // No piece ends inside an open UTF-8 sequence or starts with a continuation byte, so joining
  // copies cannot create a new sequence. FF is invalid wherever it stands.
  const std::string_view pieces[] = {
      "plain words only",
      "<b>",
      "a&b",
      "\"quoted\" 'too'",
      "caf\xC3\xA9",
      "\xF0\x9F\x98\x80 x",
      "\xFF",
      "tab\tand space",
      "\xE2\x80\xA8",
      "x\0"sv,
  };
  for (const auto& e : escapers) {
    for (std::string_view piece : pieces) {
      for (std::size_t pad = 0; pad < 19; ++pad) {
        const std::string unit = std::string(pad, 'p') + std::string(piece);
        std::string one;
        e.fn(one, unit);
        // Both strings grow by whole units, so the input never ends inside a sequence. With piece
        // a&b and pad 4 the unit is 7 bytes and 100 copies reach 700; the ampersand falls at 5,
        // 12, 19 and so on, passing through every offset of a 16-byte block.
        std::string in, want;
        while (in.size() < 700) in += unit, want += one;
        std::string out = "prefix:";
        e.fn(out, in);
        // ASSERT ends the test at the first mismatch, so one broken escaper does not report
        // hundreds of combinations.
        ASSERT_EQ(out, "prefix:" + want) << e.what << " piece " << piece << " pad " << pad;
      }
    }
  }
}

struct Point {
  std::int64_t X;
  std::string Label;
};

}  // namespace

template <>
struct Record<Point> {
  static constexpr std::string_view name = "main.Point";
  // The tuple gives the keys of the JavaScript object and their order, so X is expected before
  // Label.
  static constexpr auto fields = std::tuple{field("X", &Point::X), field("Label", &Point::Label)};
};

namespace {

std::string js(const Value& v) {
  std::string out;
  escapeJsValue(out, v);
  return out;
}

TEST(EscapeJsValue, EveryKind) {
  EXPECT_EQ(js(Value()), "null");
  EXPECT_EQ(js(Value::ofBool(true)), "true");
  EXPECT_EQ(js(Value::ofInt(42)), "42");
  EXPECT_EQ(js(Value::ofInt(-7)), " -7 ");  // "x-{{.}}" must not make "x--7"
  EXPECT_EQ(js(Value::ofString("it's </script>")), "\"it\\u0027s \\u003c\\/script\\u003e\"");
  const std::vector<std::string> list{"a", "<b>"};
  EXPECT_EQ(js(valueOf(list)), "[\"a\",\"\\u003cb\\u003e\"]");
  const std::map<std::string, std::int64_t> map{{"z", 1}, {"a\"", 2}};
  EXPECT_EQ(js(valueOf(map)), "{\"a\\u0022\":2,\"z\":1}");
  const Point p{3, "</script>"};
  EXPECT_EQ(js(valueOf(p)), "{\"X\":3,\"Label\":\"\\u003c\\/script\\u003e\"}");
}

}  // namespace
}  // namespace tmpl
