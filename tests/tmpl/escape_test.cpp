/*
 * Tests escaping at two levels. The first test applies chains of escapers directly to a value and
 * compares the exact output. The second places hostile strings in templates, one context at a
 * time, runs the whole engine and cuts out what it wrote between the fixed texts. That piece goes
 * to a predicate for the context, which describes what harmless output looks like instead of
 * giving the exact text, so a new hostile string needs no expected results.
 */
#include "tmpl/escape.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/escapers.hpp"
#include "tmpl/set.hpp"
#include "tmpl/value.hpp"
#include "util/utf8.hpp"

namespace tmpl {
namespace {

using namespace std::string_view_literals;

// The ids run in order, each on the output of the one before. For "/a b?x='1'" the scheme filter
// passes the text, normalizing turns the blank into %20, and the attribute step turns the quotes
// into &#39;.
TEST(ApplyEscapers, Chains) {
  struct Case {
    const char* what;
    std::vector<EscaperId> chain;
    Value v;
    std::string_view out;
  };
  // In the css url row the blank after "\28" is part of the escape: without it the "b" that
  // follows would be read as another hex digit. The last row shows that an id outside the enum
  // prints nothing rather than the raw value.
  const Case cases[] = {
      {"no chain prints plainly", {}, Value::ofString("<b>"), "<b>"},
      {"integer as text", {EscaperId::kHtmlText}, Value::ofInt(-5), "-5"},
      {"url start in attribute",
       {EscaperId::kUrlScheme, EscaperId::kUrlNormalize, EscaperId::kHtmlAttr},
       Value::ofString("/a b?x='1'"),
       "/a%20b?x=&#39;1&#39;"},
      {"refused url",
       {EscaperId::kUrlScheme, EscaperId::kUrlNormalize, EscaperId::kHtmlAttr},
       Value::ofString("javascript:alert(1)"),
       "#refusedvalue"},
      {"js value in handler",
       {EscaperId::kJsValue, EscaperId::kHtmlAttr},
       Value::ofString("a&b"),
       "&#34;a\\u0026b&#34;"},
      {"css url",
       {EscaperId::kUrlNormalize, EscaperId::kCssString},
       Value::ofString("a(b)"),
       "a\\28 b\\29 "},
      {"elided", {EscaperId::kElide}, Value::ofString("x"), ""},
      {"unknown id prints nothing", {static_cast<EscaperId>(200)}, Value::ofString("x"), ""},
  };
  for (const auto& c : cases) {
    std::string out;
    applyEscapers(out, c.chain, c.v);
    EXPECT_EQ(out, c.out) << c.what;
  }
}

// Hostile values in every context, through the whole engine: each comes out inert.

bool validUtf8(std::string_view s) {
  // There is no step in the loop head: each round moves on by the length of the sequence found,
  // and a length of 0 marks bytes that form no character.
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t n = util::utf8Sequence(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool hasAny(std::string_view s, std::string_view chars) {
  // `chars` may hold a NUL, which is why callers pass literals with the sv suffix; a plain literal
  // would end there.
  return s.find_first_of(chars) != std::string_view::npos;
}

std::string lowerAscii(std::string_view s) {
  std::string l(s);
  // Changes ASCII letters only and keeps the length, so positions found in the result also hold in
  // the original.
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return l;
}

// Every backslash in `s` starts one of the escapes the JS escapers make.
bool jsEscapesOnly(std::string_view s, std::string_view alsoEscaped) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') continue;
    // A backslash at the very end would escape whatever the template writes next, such as the
    // closing quote.
    if (i + 1 == s.size()) return false;
    const char n = s[i + 1];
    if (n != 'u' && n != 'n' && n != 'r' && n != 't' &&
        alsoEscaped.find(n) == std::string_view::npos)
      return false;
    // Steps over the escaped character so that it is not taken for the start of another escape.
    ++i;
  }
  return true;
}

bool cssValueShape(std::string_view s) {
  if (s == kRefusedMarker) return true;
  // The cast matters: isalnum() is undefined for negative values, which bytes above 0x7F have
  // where char is signed.
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) &&
        std::string_view("#%.- ").find(c) == std::string_view::npos)
      return false;
  return true;
}

// One place for a value. `inert` sees only what the engine wrote there, without `before` and
// `after`; the lambdas capture nothing, so they convert to this pointer.
struct ContextCase {
  const char* what;
  std::string_view before;  // template text before the value
  std::string_view after;   // template text after it
  bool (*inert)(std::string_view produced);
};

const ContextCase kContexts[] = {
    {"element text", "<p>", "</p>",
     [](std::string_view s) { return !hasAny(s, "<>\"'\0"sv) && validUtf8(s); }},
    {"rcdata", "<textarea>", "</textarea>",
     [](std::string_view s) { return !hasAny(s, "<>\"'\0"sv) && validUtf8(s); }},
    {"quoted attribute", "<p title=\"", "\">",
     [](std::string_view s) { return !hasAny(s, "<>\"'\0"sv) && validUtf8(s); }},
    {"single-quoted attribute", "<p title='", "'>",
     [](std::string_view s) { return !hasAny(s, "<>\"'\0"sv) && validUtf8(s); }},
    // A value that begins an unquoted value is written in quotes.
    {"unquoted attribute", "<p title=", ">",
     [](std::string_view s) {
       return s.size() >= 2 && s.front() == '"' && s.back() == '"' &&
              !hasAny(s.substr(1, s.size() - 2), "<>\"'\0"sv) && validUtf8(s);
     }},
    {"attribute name", "<p ", "=\"x\">",
     [](std::string_view s) {
       const std::string l = lowerAscii(s);
       // An empty name is refused as well, because it would leave ="x" standing alone in the tag.
       return !l.empty() &&
              l.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos &&
              !l.starts_with("on") && l != "style" && l != "href";
     }},
    {"url start", "<a href=\"", "\">",
     [](std::string_view s) {
       const std::string l = lowerAscii(s);
       // Only a ':' that comes before any '/', '?' or '#' ends a scheme: "/a:b" has none, while
       // "javascript:alert(1)" does and must then be one of the three allowed.
       const std::size_t end = l.find_first_of(":/?#");
       const bool schemeOk = end == std::string::npos || l[end] != ':' || l.starts_with("http:") ||
                             l.starts_with("https:") || l.starts_with("mailto:");
       return schemeOk && !hasAny(s, "<>\"' \t\r\n\0\\"sv) && validUtf8(s);
     }},
    {"url path", "<a href=\"/entries/", "\">",
     [](std::string_view s) { return !hasAny(s, "<>\"' \t\r\n\0\\"sv) && validUtf8(s); }},
    {"url query", "<a href=\"/x?q=", "\">",
     [](std::string_view s) {
       return s.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%") ==
              std::string_view::npos;
     }},
    {"unquoted url", "<a href=", ">",
     [](std::string_view s) {
       return s.size() >= 2 && s.front() == '"' && s.back() == '"' &&
              !lowerAscii(s).starts_with("\"javascript") &&
              !hasAny(s.substr(1, s.size() - 2), "<>\"' \t\r\n\0"sv);
     }},
    {"script expression", "<script>var x = ", ";</script>",
     [](std::string_view s) {
       // One string literal: quotes only at its ends, nothing raw that ends a line or tag.
       if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
       // The outer quotes belong to the literal, so only the inside is searched for quotes. The
       // line separator U+2028 is looked for as well, since it ended a line inside a string in
       // older JavaScript.
       const std::string_view in = s.substr(1, s.size() - 2);
       return !hasAny(in, "\"'<>\r\n\0"sv) && jsEscapesOnly(in, "/") && validUtf8(s) &&
              s.find("\xE2\x80\xA8") == std::string_view::npos;
     }},
    {"js string", "<script>var x = 'a", "';</script>",
     [](std::string_view s) {
       return !hasAny(s, "\"'<>\r\n\0"sv) && jsEscapesOnly(s, "/") && validUtf8(s) &&
              s.find("\xE2\x80\xA9") == std::string_view::npos;
     }},
    {"js regexp", "<script>var x = /a", "/;</script>",
     [](std::string_view s) {
       for (std::size_t i = 0; i < s.size(); ++i)
         if (s[i] == '/' && (i == 0 || s[i - 1] != '\\')) return false;
       return !hasAny(s, "\"'<>\r\n\0"sv) && jsEscapesOnly(s, "/.*+?^$[](){}|-") && validUtf8(s);
     }},
    {"event handler", "<button onclick=\"f(", ")\">",
     [](std::string_view s) {
       // The quotes around the JS string are references, which the browser decodes before it runs
       // the handler; a raw one would end the attribute.
       return !hasAny(s, "\"'<>\r\n\0"sv) && s.starts_with("&#34;") && s.ends_with("&#34;");
     }},
    {"style element", "<style>p { color: ", " }</style>", cssValueShape},
    {"style attribute", "<p style=\"color: ", "\">", cssValueShape},
    {"css string", "<style>p { font-family: \"", "\" }</style>",
     [](std::string_view s) { return !hasAny(s, "\"'<>\r\n\0()/;{}"sv) && validUtf8(s); }},
    {"css url", "<style>p { background: url(", ") }</style>",
     [](std::string_view s) {
       return s.starts_with("#") ? s == "#refusedvalue" : !hasAny(s, "\"'<>\r\n\0()"sv);
     }},
};

// The sv suffix on the row with a NUL keeps the bytes after it. Other rows bring mixed case,
// leading blanks, line separators, broken UTF-8 and the empty string.
const std::string_view kHostile[] = {
    "<script>alert(1)</script>",
    "\"><img src=x onerror=alert(1)>",
    "'><img src=x onerror=alert(1)>",
    "javascript:alert(1)",
    "JaVaScRiPt:alert(1)",
    " javascript:alert(1)",
    "\tjavascript:alert(1)",
    "data:text/html,<script>alert(1)</script>",
    "</script><script>alert(1)</script>",
    "</style><script>alert(1)</script>",
    "</textarea><script>alert(1)</script>",
    "expression(alert(1))",
    "url(javascript:alert(1))",
    "red; background: url(x)",
    "'\"`",
    "\\'\\\"\\",
    "a\r\nb\nc",
    "a\0b"sv,
    "\xE2\x80\xA8\xE2\x80\xA9",
    "\xC0\"\xFF'\xE2\x82",
    "onclick",
    "style",
    "/* */ //",
    "${alert(1)}",
    "<!-- -->",
    "&lt;&#34;",
    "",
};

TEST(HostileValues, InertInEveryContext) {
  for (const auto& c : kContexts) {
    const std::string source = std::string(c.before) + "{{.}}" + std::string(c.after);
    SetResult parsed = parseString("t.html", source);
    ASSERT_FALSE(parsed.error) << c.what << ": " << parsed.error.text();
    for (std::string_view hostile : kHostile) {
      std::string out;
      const Error err = parsed.set->execute(out, "t.html", Value::ofString(hostile));
      ASSERT_FALSE(err) << c.what << ": " << err.text();
      // An ASSERT, because the substr below counts on both fixed texts being there.
      ASSERT_TRUE(out.starts_with(c.before) && out.ends_with(c.after)) << c.what << ": " << out;
      const std::string_view produced = std::string_view(out).substr(
          c.before.size(), out.size() - c.before.size() - c.after.size());
      // An empty value has nothing to judge, except as an attribute name, where something must be
      // written in its place.
      if (hostile.empty() && std::string_view(c.what) != "attribute name") continue;
      EXPECT_TRUE(c.inert(produced))
          << c.what << " with value `" << hostile << "` gave `" << produced << "`";
      // The first "</script" after the value's start must be the one in the template's own tail,
      // or both searches find none. Lower case is compared because tag names ignore case.
      EXPECT_EQ(lowerAscii(out).find("</script", c.before.size()),
                lowerAscii(out).find("</script", out.size() - c.after.size()))
          << c.what << ": " << out;
    }
  }
}

}  // namespace
}  // namespace tmpl
