/*
 * Turns values into text for one output context: HTML, URLs, script or style. Most string escapers
 * hand escapeRuns a table built at compile time from a function that maps an ASCII byte to its
 * replacement, while the URL escapers go byte by byte through percentEncode. The filters judge a
 * whole value and write either all of it or a refusal. escapeJsValue builds JSON recursively
 * through jsonOf, whose texts and keys go through escapeJsString. Output is appended to out, and
 * no state is kept between calls.
 */
#include "tmpl/escapers.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tmpl/byte_table.hpp"
#include "tmpl/chars.hpp"
#include "tmpl/html_context.hpp"
#include "tmpl/value.hpp"
#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/percent.hpp"

namespace tmpl {

namespace {

using detail::ByteTable;
using detail::containsIgnoreCase;
using detail::escapeRuns;
using detail::HtmlBlocks;
using detail::HtmlUnquotedBlocks;
using detail::isAsciiAlnum;
using detail::isHexDigit;
using detail::makeTable;
using detail::NoBlocks;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// An empty view means "no replacement" here and in the table functions below, so characters beyond
// ASCII pass unchanged.
constexpr auto keepWide = [](char32_t) { return std::string_view(); };

constexpr std::string_view htmlRef(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    case '\0':
      return "&#xFFFD;";
    default:
      return {};
  }
}

// Adds the bytes that can end or upset an unquoted value and leaves the rest to htmlRef, so a new
// reference there takes effect here too.
constexpr std::string_view htmlUnquotedRef(unsigned char c) {
  switch (c) {
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    case '\f':
      return "&#12;";
    case '\r':
      return "&#13;";
    case ' ':
      return "&#32;";
    case '=':
      return "&#61;";
    case '`':
      return "&#96;";
    default:
      return htmlRef(c);
  }
}

constexpr ByteTable kHtmlTable = makeTable(htmlRef);
constexpr ByteTable kHtmlUnquotedTable = makeTable(htmlUnquotedRef);
// The block types and the tables state the same set of bytes twice. These checks stop the build
// when a change reaches one and not the other.
static_assert(HtmlBlocks::matches(kHtmlTable));
static_assert(HtmlUnquotedBlocks::matches(kHtmlUnquotedTable));

// The \uXXXX escape of every ASCII byte (a table, so that the walk can hand out views).
constexpr std::array<std::array<char, 6>, 128> kJsUnicode = [] {
  std::array<std::array<char, 6>, 128> t{};
  for (int c = 0; c < 128; ++c)
    t[c] = {'\\', 'u', '0', '0', util::hexDigit(c >> 4), util::hexDigit(c)};
  return t;
}();

// Needs c below 128, the size of the table. The view points into static storage and so stays valid
// after the call.
constexpr std::string_view jsUnicode(unsigned char c) { return {kJsUnicode[c].data(), 6}; }

constexpr std::string_view jsStringAscii(unsigned char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '/':
      // No quoted value holds a bare '/', so none can end a regular expression that a
      // misread '/' before it opened.
      return "\\/";
    case '\\':
    case '\'':
    case '"':
    case '<':
    case '>':
    case '&':
    case '`':
    case 0x7F:
      return jsUnicode(c);
    default:
      return c < 0x20 ? jsUnicode(c) : std::string_view();
  }
}

constexpr std::string_view jsRegexpAscii(unsigned char c) {
  constexpr std::string_view kSpecials[] = {"\\/", "\\.", "\\*", "\\+", "\\?", "\\^", "\\$", "\\[",
                                            "\\]", "\\(", "\\)", "\\{", "\\}", "\\|", "\\-"};
  constexpr std::string_view kChars = "/.*+?^$[](){}|-";
  const std::size_t k = kChars.find(static_cast<char>(c));
  return k != std::string_view::npos ? kSpecials[k] : jsStringAscii(c);
}

constexpr ByteTable kJsStringTable = makeTable(jsStringAscii);
constexpr ByteTable kJsRegexpTable = makeTable(jsRegexpAscii);

// JavaScript counts these two as line terminators, and older engines end a string literal at them.
std::string_view jsWide(char32_t cp) {
  if (cp == 0x2028) return "\\u2028";
  if (cp == 0x2029) return "\\u2029";
  return {};
}

constexpr std::string_view kJsReplacement = "\\ufffd";

constexpr bool isUrlUnreserved(unsigned char c) {
  return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

constexpr bool isUrlReserved(unsigned char c) {
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

// Percent-encodes every byte for which keep(s, i) is false; bytewise, so invalid UTF-8
// comes out as its exact percent-encoded bytes.
template <class Keep>
void percentEncode(std::string& out, std::string_view s, Keep keep) {
  // run is where the kept bytes not yet copied begin. For "a b" under escapeUrlPart, the space at
  // 1 flushes "a", appends %20 and sets run to 2; the append after the loop then copies "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (keep(s, i)) continue;
    out.append(s.data() + run, i - run);
    util::appendPercentByte(out, static_cast<unsigned char>(s[i]));
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

void jsonOf(std::string& out, const Value& v, int depth);

// The escapes of escapeJsString are valid in JSON as well as in script, so one escaper serves both
// readings.
void jsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  escapeJsString(out, s);
  out.push_back('"');
}

// Values reach JSON through views of application objects, which cannot be cyclic; the depth
// bound only keeps a pathological nesting from exhausting the stack.
constexpr int kMaxJsonDepth = 64;

void jsonOf(std::string& out, const Value& v, int depth) {
  // The top value has depth 0, so nesting down to depth 64 is printed and anything deeper becomes
  // null. Since null replaces a whole value, the brackets around it still close properly.
  if (depth > kMaxJsonDepth) {
    out += "null";
    return;
  }
  switch (v.kind()) {
    case Kind::kNil:
      out += "null";
      return;
    case Kind::kBool:
      out += v.asBool() ? "true" : "false";
      return;
    case Kind::kInt:
      out += std::to_string(v.asInt());
      return;
    case Kind::kString:
      jsonString(out, v.asString());
      return;
    case Kind::kList: {
      out.push_back('[');
      for (std::size_t i = 0; i < v.listSize(); ++i) {
        if (i) out.push_back(',');
        jsonOf(out, v.at(i), depth + 1);
      }
      out.push_back(']');
      return;
    }
    case Kind::kMap: {
      out.push_back('{');
      // The callback gets no index, so a flag tells when a comma is due.
      bool first = true;
      v.forEachEntry([&](std::string_view k, const Value& e) {
        if (!first) out.push_back(',');
        first = false;
        jsonString(out, k);
        out.push_back(':');
        jsonOf(out, e, depth + 1);
      });
      out.push_back('}');
      return;
    }
    case Kind::kRecord: {
      out.push_back('{');
      for (std::size_t i = 0; i < v.fieldCount(); ++i) {
        if (i) out.push_back(',');
        jsonString(out, v.fieldName(i));
        out.push_back(':');
        jsonOf(out, v.fieldAt(i), depth + 1);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void escapeHtmlText(std::string& out, std::string_view s) {
  escapeRuns<HtmlBlocks>(out, s, kHtmlTable, keepWide, kReplacement);
}

// applyEscapers calls escapeHtmlText for single-step kHtmlAttr chains, so the two functions must
// keep giving the same output.
void escapeHtmlAttr(std::string& out, std::string_view s) {
  escapeRuns<HtmlBlocks>(out, s, kHtmlTable, keepWide, kReplacement);
}

void escapeHtmlAttrUnquoted(std::string& out, std::string_view s) {
  escapeRuns<HtmlUnquotedBlocks>(out, s, kHtmlUnquotedTable, keepWide, kReplacement);
}

void filterHtmlAttrName(std::string& out, std::string_view s) {
  // An empty name is refused, and attrKindOf is asked only once all bytes have passed.
  bool ok = !s.empty();
  for (char c : s) ok = ok && (isAsciiAlnum(c) || c == '-');
  out.append(ok && attrKindOf(s) == AttrKind::kNormal ? s : kRefusedMarker);
}

void filterUrlScheme(std::string& out, std::string_view s) {
  // A ':' counts as the end of a scheme only when no '/', '?' or '#' comes before it: "/a:b"
  // passes, while ":x" has an empty scheme and is refused.
  const std::size_t end = s.find_first_of(":/?#");
  if (end != std::string_view::npos && s[end] == ':') {
    const std::string_view scheme = s.substr(0, end);
    if (!util::equalsIgnoreCase(scheme, "http") && !util::equalsIgnoreCase(scheme, "https") &&
        !util::equalsIgnoreCase(scheme, "mailto")) {
      out.push_back('#');
      out.append(kRefusedMarker);
      return;
    }
  }
  out.append(s);
}

void normalizeUrl(std::string& out, std::string_view s) {
  percentEncode(out, s, [](std::string_view t, std::size_t i) {
    const auto c = static_cast<unsigned char>(t[i]);
    // A '%' is kept only with two hex digits after it, so "%20" is not encoded twice, but "100%"
    // becomes "100%25".
    if (c == '%') return i + 2 < t.size() && isHexDigit(t[i + 1]) && isHexDigit(t[i + 2]);
    return isUrlUnreserved(c) || isUrlReserved(c);
  });
}

void escapeUrlPart(std::string& out, std::string_view s) {
  // Unlike normalizeUrl, this encodes every '%' as well: "%20" becomes "%2520" and decodes back to
  // the value's own text.
  percentEncode(out, s, [](std::string_view t, std::size_t i) {
    return isUrlUnreserved(static_cast<unsigned char>(t[i]));
  });
}

void escapeJsValue(std::string& out, const Value& v) {
  // Only a negative number at the top needs the spaces; inside a list or object a bracket, comma
  // or colon already stands before it.
  if (v.kind() == Kind::kInt && v.asInt() < 0) {
    out.push_back(' ');
    jsonOf(out, v, 0);
    out.push_back(' ');
    return;
  }
  jsonOf(out, v, 0);
}

void escapeJsString(std::string& out, std::string_view s) {
  escapeRuns<NoBlocks>(out, s, kJsStringTable, jsWide, kJsReplacement);
}

void escapeJsRegexp(std::string& out, std::string_view s) {
  if (s.empty()) {
    out += "(?:)";
    return;
  }
  escapeRuns<NoBlocks>(out, s, kJsRegexpTable, jsWide, kJsReplacement);
}

// An empty value passes and writes nothing. The word test looks anywhere in the value, so "curl"
// is refused because it contains "url".
void filterCssValue(std::string& out, std::string_view s) {
  bool ok = true;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    ok = ok && (isAsciiAlnum(u) || c == '#' || c == '%' || c == '.' || c == '-' || c == ' ');
  }
  ok = ok && !containsIgnoreCase(s, "expression") && !containsIgnoreCase(s, "url");
  out.append(ok ? s : kRefusedMarker);
}

namespace {

// "\XX " for every ASCII byte; the space ends the escape so that a following hex digit or
// space is not taken into it.
constexpr std::array<std::array<char, 4>, 128> kCssHex = [] {
  std::array<std::array<char, 4>, 128> t{};
  for (int c = 0; c < 128; ++c) t[c] = {'\\', util::hexDigit(c >> 4), util::hexDigit(c), ' '};
  return t;
}();

constexpr std::string_view cssStringAscii(unsigned char c) {
  // NUL is written as the replacement character, since CSS does not let an escape stand for code
  // point zero.
  if (c == 0) return "\\fffd ";
  if (isAsciiAlnum(c)) return {};
  switch (c) {
    case ' ':
    case '-':
    case '_':
    case '.':
    case ',':
    case '#':
    case '%':
    case '!':
      return {};
    default:
      return {kCssHex[c].data(), 4};
  }
}

constexpr ByteTable kCssStringTable = makeTable(cssStringAscii);

}  // namespace

void escapeCssString(std::string& out, std::string_view s) {
  // The replacement ends in a space for the same reason as the entries of kCssHex.
  escapeRuns<NoBlocks>(out, s, kCssStringTable, keepWide, "\\fffd ");
}

void builtinHtml(std::string& out, std::string_view s) { escapeHtmlText(out, s); }

void builtinJs(std::string& out, std::string_view s) { escapeJsString(out, s); }

// Works like percentEncode except that a space becomes '+'. A '+' in the value is not unreserved
// and is percent-encoded, so the two stay distinct.
void builtinUrlquery(std::string& out, std::string_view s) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (isUrlUnreserved(c)) continue;
    out.append(s.data() + run, i - run);
    if (c == ' ')
      out.push_back('+');
    else
      util::appendPercentByte(out, c);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace tmpl
