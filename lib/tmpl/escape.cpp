#include "tmpl/escape.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "tmpl/value.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tmpl {

namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

constexpr bool isAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool containsLower(std::string_view s, std::string_view lowerWord) {
  if (lowerWord.size() > s.size()) return false;
  for (std::size_t i = 0; i + lowerWord.size() <= s.size(); ++i)
    if (util::equalsIgnoreCase(s.substr(i, lowerWord.size()), lowerWord)) return true;
  return false;
}

// What a string escaper writes for each byte: `len` bytes of `rep` (a kept byte is its own
// one-byte replacement), or kDecode for a non-ASCII byte, whose UTF-8 sequence is decoded.
struct ByteTable {
  static constexpr std::uint8_t kDecode = 0xFF;
  // The longest replacement of one input byte; the walk copies this many at every step.
  static constexpr std::size_t kMaxOut = 8;
  std::array<std::uint8_t, 256> len{};
  std::array<std::array<char, kMaxOut>, 256> rep{};
  std::array<bool, 256> keep{};  // the byte stands for itself
};

// The table of an escaper from `ascii(c)`, the replacement of an ASCII byte (empty: keep it).
template <class Ascii>
constexpr ByteTable makeTable(Ascii ascii) {
  ByteTable t;
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      t.len[c] = ByteTable::kDecode;
      continue;
    }
    std::string_view r = ascii(static_cast<unsigned char>(c));
    const char self = static_cast<char>(c);
    t.keep[c] = r.empty();
    if (r.empty()) r = std::string_view(&self, 1);
    t.len[c] = static_cast<std::uint8_t>(r.size());
    for (std::size_t k = 0; k < r.size(); ++k) t.rep[c][k] = r[k];
  }
  return t;
}

// Block scanners find, 16 bytes at a time, the bytes that a table does not keep; mask(p)
// has bit k set when p[k] needs a look. NoBlocks leaves the walk to the table alone.
struct NoBlocks {
  static constexpr bool kEnabled = false;
  static unsigned mask(const unsigned char*) { return 0; }
  static constexpr bool matches(const ByteTable&) { return true; }
};

#if defined(__SSE2__)
// The bytes in Cs and every non-ASCII byte.
template <char... Cs>
struct BlockScan {
  static constexpr bool kEnabled = true;
  static unsigned mask(const unsigned char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = x;  // the high bit marks the non-ASCII bytes
    ((m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(Cs)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  }
  // True when Cs are exactly the ASCII bytes that `t` does not keep.
  static constexpr bool matches(const ByteTable& t) {
    for (int c = 0; c < 0x80; ++c)
      if (((c == static_cast<unsigned char>(Cs)) || ...) == t.keep[c]) return false;
    return true;
  }
};
using HtmlBlocks = BlockScan<'&', '<', '>', '"', '\'', '\0'>;
using HtmlUnquotedBlocks =
    BlockScan<'&', '<', '>', '"', '\'', '\0', '\t', '\n', '\f', '\r', ' ', '=', '`'>;
#else
using HtmlBlocks = NoBlocks;
using HtmlUnquotedBlocks = NoBlocks;
#endif

// The walk shared by the string escapers: `t` says what becomes of each byte, `Blocks` skips
// over runs of bytes it keeps; `wide(cp)` gives the replacement of a decoded non-ASCII code
// point (empty: keep its bytes); `invalid` (at most kMaxOut bytes) replaces each byte that
// is not part of well-formed UTF-8. No input byte gives more than kMaxOut output bytes, so
// a chunk of the input is escaped into a stack buffer sized for its worst case without
// checks, and appended in one piece: every ASCII byte is one table load and one fixed-size
// copy, with no branch on whether it needs escaping.
template <class Blocks, class Wide>
void escapeRuns(std::string_view s, std::string& out, const ByteTable& t, Wide wide,
                std::string_view invalid) {
  constexpr std::size_t kMaxOut = ByteTable::kMaxOut;
  constexpr std::size_t kBlock = 16;
  // A UTF-8 sequence that starts in a chunk may end up to three bytes after it.
  constexpr std::size_t kChunk = 256;
  char buf[(kChunk + 3) * kMaxOut];
  const auto* const in = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // Most values need no escaping at all, or not at their start.
  std::size_t i = 0;
  if constexpr (Blocks::kEnabled)
    while (i + kBlock <= n && Blocks::mask(in + i) == 0) i += kBlock;
  while (i < n && t.keep[in[i]]) ++i;
  out.append(s.data(), i);
  while (i < n) {
    const std::size_t end = std::min(n, i + kChunk);
    char* d = buf;
    // One byte (or UTF-8 sequence) of the input.
    const auto step = [&] {
      const unsigned char c = in[i];
      const std::uint8_t len = t.len[c];
      if (len != ByteTable::kDecode) [[likely]] {
        std::memcpy(d, t.rep[c].data(), kMaxOut);
        d += len;
        ++i;
        return;
      }
      char32_t cp = 0;
      const std::size_t seq = util::utf8Sequence(s, i, cp);
      if (seq == 0) {
        std::memcpy(d, invalid.data(), invalid.size());
        d += invalid.size();
        ++i;
        return;
      }
      const std::string_view r = wide(cp);
      if (r.empty()) {
        std::memcpy(d, in + i, static_cast<std::size_t>(seq));
        d += seq;
      } else {
        std::memcpy(d, r.data(), r.size());
        d += r.size();
      }
      i += seq;
    };
    if constexpr (Blocks::kEnabled) {
      // A clean block is copied whole; in one that is not, every byte takes a step (text
      // that needs escaping tends to need it often).
      while (i + kBlock <= end) {
        if (Blocks::mask(in + i) == 0) {
          std::memcpy(d, in + i, kBlock);
          d += kBlock;
          i += kBlock;
          continue;
        }
        const std::size_t blockEnd = i + kBlock;
        while (i < blockEnd) step();
      }
    }
    while (i < end) step();
    out.append(buf, static_cast<std::size_t>(d - buf));
  }
}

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
static_assert(HtmlBlocks::matches(kHtmlTable));
static_assert(HtmlUnquotedBlocks::matches(kHtmlUnquotedTable));

// The \uXXXX escape of every ASCII byte (a table, so that the walk can hand out views).
constexpr std::array<std::array<char, 6>, 128> kJsUnicode = [] {
  std::array<std::array<char, 6>, 128> t{};
  for (int c = 0; c < 128; ++c)
    t[c] = {'\\', 'u', '0', '0', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
  return t;
}();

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

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void percentByte(unsigned char c, std::string& out) {
  const char e[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(e, 3);
}

// Percent-encodes every byte for which keep(s, i) is false; bytewise, so invalid UTF-8
// comes out as its exact percent-encoded bytes.
template <class Keep>
void percentEncode(std::string_view s, std::string& out, Keep keep) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (keep(s, i)) continue;
    out.append(s.data() + run, i - run);
    percentByte(static_cast<unsigned char>(s[i]), out);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

// The printed text of a value: a view of its bytes for a text, else printed into `buf`.
std::string_view textOf(const Value& v, std::string& buf) {
  if (v.kind() == Kind::String) return v.asString();
  v.print(buf);
  return buf;
}

void jsonOf(const Value& v, std::string& out, int depth);

void jsonString(std::string_view s, std::string& out) {
  out.push_back('"');
  escapeJsString(s, out);
  out.push_back('"');
}

// Values reach JSON through views of application objects, which cannot be cyclic; the depth
// bound only keeps a pathological nesting from exhausting the stack.
constexpr int kMaxJsonDepth = 64;

void jsonOf(const Value& v, std::string& out, int depth) {
  if (depth > kMaxJsonDepth) {
    out += "null";
    return;
  }
  switch (v.kind()) {
    case Kind::Nil:
      out += "null";
      return;
    case Kind::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    case Kind::Int:
      out += std::to_string(v.asInt());
      return;
    case Kind::String:
      jsonString(v.asString(), out);
      return;
    case Kind::List: {
      out.push_back('[');
      for (std::size_t i = 0; i < v.listSize(); ++i) {
        if (i) out.push_back(',');
        jsonOf(v.at(i), out, depth + 1);
      }
      out.push_back(']');
      return;
    }
    case Kind::Map: {
      out.push_back('{');
      bool first = true;
      v.forEachEntry([&](std::string_view k, const Value& e) {
        if (!first) out.push_back(',');
        first = false;
        jsonString(k, out);
        out.push_back(':');
        jsonOf(e, out, depth + 1);
      });
      out.push_back('}');
      return;
    }
    case Kind::Record: {
      out.push_back('{');
      for (std::size_t i = 0; i < v.fieldCount(); ++i) {
        if (i) out.push_back(',');
        jsonString(v.fieldName(i), out);
        out.push_back(':');
        jsonOf(v.fieldAt(i), out, depth + 1);
      }
      out.push_back('}');
      return;
    }
  }
}

void applyTextStep(EscaperId id, std::string_view s, std::string& out) {
  switch (id) {
    case EscaperId::HtmlText:
      return escapeHtmlText(s, out);
    case EscaperId::HtmlAttr:
      return escapeHtmlAttr(s, out);
    case EscaperId::HtmlAttrUnquoted:
      return escapeHtmlAttrUnquoted(s, out);
    case EscaperId::HtmlAttrName:
      return filterHtmlAttrName(s, out);
    case EscaperId::UrlScheme:
      return filterUrlScheme(s, out);
    case EscaperId::UrlNormalize:
      return normalizeUrl(s, out);
    case EscaperId::UrlPart:
      return escapeUrlPart(s, out);
    case EscaperId::JsValue:
      return escapeJsValue(Value::ofString(s), out);
    case EscaperId::JsString:
      return escapeJsString(s, out);
    case EscaperId::JsRegexp:
      return escapeJsRegexp(s, out);
    case EscaperId::CssValue:
      return filterCssValue(s, out);
    case EscaperId::CssString:
      return escapeCssString(s, out);
    case EscaperId::Elide:
      return;
    case EscaperId::HtmlAttrOpenQuote:
      out.push_back('"');
      return escapeHtmlAttr(s, out);
  }
}

bool knownId(int id) {
  return id >= escaperInt(EscaperId::HtmlText) && id <= escaperInt(EscaperId::HtmlAttrOpenQuote);
}

}  // namespace

void applyEscapers(std::span<const int> ids, const Value& v, std::string& out) {
  if (ids.empty()) {
    v.print(out);
    return;
  }
  if (ids.size() == 1) {
    // Most actions have one step: it writes straight to `out`, and an integer is printed
    // on the stack, so that nothing is buffered.
    const int id = ids[0];
    if (!knownId(id)) return;
    const auto step = static_cast<EscaperId>(id);
    if (step == EscaperId::JsValue) return escapeJsValue(v, out);
    switch (v.kind()) {
      case Kind::String:
        // Element text and quoted attributes are most of what a page prints.
        if (step == EscaperId::HtmlText || step == EscaperId::HtmlAttr)
          return escapeRuns<HtmlBlocks>(v.asString(), out, kHtmlTable, keepWide, kReplacement);
        return applyTextStep(step, v.asString(), out);
      case Kind::Int: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
        const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
        // Digits and '-' pass every step but these unchanged.
        if (step != EscaperId::JsRegexp && step != EscaperId::Elide &&
            step != EscaperId::HtmlAttrOpenQuote)
          return out.append(digits), void();
        return applyTextStep(step, digits, out);
      }
      case Kind::Nil:
        return applyTextStep(step, std::string_view(), out);
      default:
        break;
    }
  }
  for (int id : ids)
    if (!knownId(id) || id == escaperInt(EscaperId::Elide)) return;
  // Two buffers per thread carry the text between steps, so that a chain allocates nothing
  // once they have grown; no step calls back into this function.
  thread_local std::string bufs[2];
  std::string* cur = &bufs[0];
  std::string* next = &bufs[1];
  cur->clear();
  std::string_view text;
  const auto first = static_cast<EscaperId>(ids[0]);
  std::size_t step = 0;
  if (first == EscaperId::JsValue) {
    if (ids.size() == 1) return escapeJsValue(v, out);
    escapeJsValue(v, *cur);
    text = *cur;
    step = 1;
  } else {
    text = textOf(v, *cur);
  }
  for (; step < ids.size(); ++step) {
    const auto id = static_cast<EscaperId>(ids[step]);
    if (step + 1 == ids.size()) return applyTextStep(id, text, out);
    next->clear();
    applyTextStep(id, text, *next);
    std::swap(cur, next);
    text = *cur;
  }
}

void escapeHtmlText(std::string_view s, std::string& out) {
  escapeRuns<HtmlBlocks>(s, out, kHtmlTable, keepWide, kReplacement);
}

void escapeHtmlAttr(std::string_view s, std::string& out) {
  escapeRuns<HtmlBlocks>(s, out, kHtmlTable, keepWide, kReplacement);
}

void escapeHtmlAttrUnquoted(std::string_view s, std::string& out) {
  escapeRuns<HtmlUnquotedBlocks>(s, out, kHtmlUnquotedTable, keepWide, kReplacement);
}

namespace detail {

bool isUrlAttrName(std::string_view n) {
  static constexpr std::string_view kUrlAttrs[] = {
      "href",       "src",      "action",   "formaction", "cite",   "poster",   "data",
      "background", "codebase", "longdesc", "usemap",     "icon",   "manifest", "profile",
      "classid",    "archive",  "srcset",   "ping",       "lowsrc", "dynsrc"};
  for (std::string_view a : kUrlAttrs)
    if (util::equalsIgnoreCase(n, a)) return true;
  return containsLower(n, "url") || containsLower(n, "uri");
}

}  // namespace detail

void filterHtmlAttrName(std::string_view s, std::string& out) {
  bool ok = !s.empty();
  for (char c : s) ok = ok && (isAsciiAlnum(static_cast<unsigned char>(c)) || c == '-');
  if (ok) {
    const bool handler =
        s.size() >= 2 && util::lowerAscii(s[0]) == 'o' && util::lowerAscii(s[1]) == 'n';
    ok = !handler && !util::equalsIgnoreCase(s, "style") && !util::equalsIgnoreCase(s, "srcdoc") &&
         !detail::isUrlAttrName(s);
  }
  out.append(ok ? s : kRefusedMarker);
}

void filterUrlScheme(std::string_view s, std::string& out) {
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

void normalizeUrl(std::string_view s, std::string& out) {
  percentEncode(s, out, [](std::string_view t, std::size_t i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '%') return i + 2 < t.size() && isHexDigit(t[i + 1]) && isHexDigit(t[i + 2]);
    return isUrlUnreserved(c) || isUrlReserved(c);
  });
}

void escapeUrlPart(std::string_view s, std::string& out) {
  percentEncode(s, out, [](std::string_view t, std::size_t i) {
    return isUrlUnreserved(static_cast<unsigned char>(t[i]));
  });
}

void escapeJsValue(const Value& v, std::string& out) {
  if (v.kind() == Kind::Int && v.asInt() < 0) {
    out.push_back(' ');
    jsonOf(v, out, 0);
    out.push_back(' ');
    return;
  }
  jsonOf(v, out, 0);
}

void escapeJsString(std::string_view s, std::string& out) {
  escapeRuns<NoBlocks>(s, out, kJsStringTable, jsWide, kJsReplacement);
}

void escapeJsRegexp(std::string_view s, std::string& out) {
  if (s.empty()) {
    out += "(?:)";
    return;
  }
  escapeRuns<NoBlocks>(s, out, kJsRegexpTable, jsWide, kJsReplacement);
}

void filterCssValue(std::string_view s, std::string& out) {
  bool ok = true;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    ok = ok && (isAsciiAlnum(u) || c == '#' || c == '%' || c == '.' || c == '-' || c == ' ');
  }
  ok = ok && !containsLower(s, "expression") && !containsLower(s, "url");
  out.append(ok ? s : kRefusedMarker);
}

namespace {

// "\XX " for every ASCII byte; the space ends the escape so that a following hex digit or
// space is not taken into it.
constexpr std::array<std::array<char, 4>, 128> kCssHex = [] {
  std::array<std::array<char, 4>, 128> t{};
  for (int c = 0; c < 128; ++c)
    t[c] = {'\\', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15], ' '};
  return t;
}();

constexpr std::string_view cssStringAscii(unsigned char c) {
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

void escapeCssString(std::string_view s, std::string& out) {
  escapeRuns<NoBlocks>(s, out, kCssStringTable, keepWide, "\\fffd ");
}

void builtinHtml(std::string_view s, std::string& out) { escapeHtmlText(s, out); }

void builtinJs(std::string_view s, std::string& out) { escapeJsString(s, out); }

void builtinUrlquery(std::string_view s, std::string& out) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (isUrlUnreserved(c)) continue;
    out.append(s.data() + run, i - run);
    if (c == ' ')
      out.push_back('+');
    else
      percentByte(c, out);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace tmpl
