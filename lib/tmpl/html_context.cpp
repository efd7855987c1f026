#include "tmpl/html_context.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>

#include "tmpl/escape.hpp"
#include "util/ascii.hpp"

namespace tmpl {

namespace {

bool startsWithLower(std::string_view s, std::size_t pos, std::string_view lowerWord) {
  return s.size() - pos >= lowerWord.size() &&
         util::equalsIgnoreCase(s.substr(pos, lowerWord.size()), lowerWord);
}

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isJsWordChar(char c) {
  return isAsciiLetter(c) || isDigit(c) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

Context errorContext(const char* why) {
  Context c;
  c.state = State::Error;
  c.why = why;
  return c;
}

// Words after which a "/" starts a regular expression rather than a division.
bool isRegexpKeyword(std::string_view w) {
  static constexpr std::string_view kWords[] = {"return", "typeof",     "case",  "do",   "else",
                                                "in",     "instanceof", "new",   "void", "delete",
                                                "throw",  "yield",      "await", "of"};
  for (std::string_view k : kWords)
    if (w == k) return true;
  return false;
}

bool isHeadKeyword(std::string_view w) {
  return w == "if" || w == "while" || w == "for" || w == "with";
}

JsBracket topBracket(const Context& c) {
  return static_cast<JsBracket>((c.jsStack >> (2 * (c.jsDepth - 1))) & 3u);
}

// Opens a bracket; past kJsStackSlots only the count is kept.
void pushBracket(Context& c, JsBracket b) {
  if (c.jsDepth < kJsStackSlots) {
    c.jsStack &= ~(3u << (2 * c.jsDepth));
    c.jsStack |= static_cast<std::uint32_t>(b) << (2 * c.jsDepth);
  }
  if (c.jsDepth < 255) ++c.jsDepth;
}

void popBracket(Context& c) {
  --c.jsDepth;
  if (c.jsDepth < kJsStackSlots) c.jsStack &= ~(3u << (2 * c.jsDepth));
}

bool lineTerminatorAt(std::string_view s, std::size_t i) {
  return s[i] == '\n' || s[i] == '\r' || s.substr(i, 3) == "\xE2\x80\xA8" ||
         s.substr(i, 3) == "\xE2\x80\xA9";
}

// The length of the white space or line terminator of script at s[i] (0 when none): the
// ASCII ones, and U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
// and U+FEFF, which script reads as space too.
std::size_t jsSpaceAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && b(1) == 0xA0) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  if (c == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;
  return 0;
}

// Script text (already free of the HTML around it) from a script state.
//
// What a '/' means depends on the token before it: after ')' it is a regular expression
// when the parenthesis closes the head of if, while, for or with, else a division; after
// '}' it is one after a block and a division after an object literal, which this reading
// does not tell apart, so a '/' there is undecided. The open brackets are kept in the
// context (a bounded stack) for that, and so that the '}' ending a substitution of a
// template literal goes back into the literal.
Context jsRun(Context c, std::string_view s) {
  if (!s.empty() && c.state == State::Js && (c.jsFlags & kJsWordOpen) && isJsWordChar(s[0]) &&
      jsSpaceAt(s, 0) == 0)
    return errorContext("a word in script is split by a template action");
  if (c.state == State::Js) c.jsFlags &= static_cast<std::uint8_t>(~kJsWordOpen);
  std::size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    switch (c.state) {
      case State::Js: {
        if (const std::size_t space = jsSpaceAt(s, i)) {
          i += space;
          break;
        }
        const std::uint8_t flags = c.jsFlags;
        c.jsFlags = 0;
        if (ch == '"') {
          c.state = State::JsDqString, ++i;
        } else if (ch == '\'') {
          c.state = State::JsSqString, ++i;
        } else if (ch == '`') {
          c.state = State::JsTemplate, ++i;
        } else if (ch == '/') {
          const char next = i + 1 < s.size() ? s[i + 1] : '\0';
          if (next == '/' || next == '*') {
            // A comment leaves the meaning of what stood before it as it was.
            c.jsFlags = flags & static_cast<std::uint8_t>(~kJsWordOpen);
            c.state = next == '/' ? State::JsLineComment : State::JsBlockComment, i += 2;
          } else if (c.slash == JsSlash::Regexp) {
            c.state = State::JsRegexp, ++i;
          } else if (c.slash == JsSlash::Div) {
            c.slash = JsSlash::Regexp, ++i;
          } else {
            return errorContext(
                "a '/' in script where it may start a regular expression or divide");
          }
        } else if (s.substr(i, 4) == "<!--" || s.substr(i, 3) == "-->") {
          // Both also open comments in script, which this reading does not follow.
          return errorContext("'<!--' or '-->' in script");
        } else if (isJsWordChar(ch)) {
          const std::size_t start = i;
          while (i < s.size() && isJsWordChar(s[i]) && jsSpaceAt(s, i) == 0) ++i;
          const std::string_view word = s.substr(start, i - start);
          const bool property = (flags & kJsAfterDot) != 0;
          c.slash = !property && isRegexpKeyword(word) ? JsSlash::Regexp : JsSlash::Div;
          if (!property && isHeadKeyword(word)) c.jsFlags |= kJsHead;
          if (i == s.size()) c.jsFlags |= kJsWordOpen;
        } else if (ch == '.') {
          c.jsFlags = kJsAfterDot;
          c.slash = JsSlash::Regexp, ++i;
        } else if (ch == '(') {
          pushBracket(c, (flags & kJsHead) ? JsBracket::HeadParen : JsBracket::Paren);
          c.slash = JsSlash::Regexp, ++i;
        } else if (ch == '{') {
          pushBracket(c, JsBracket::Brace);
          c.slash = JsSlash::Regexp, ++i;
        } else if (ch == ')' || ch == '}') {
          ++i;
          if (c.jsDepth == 0) {
            c.slash = JsSlash::Unknown;  // closes what this text did not open
            break;
          }
          if (c.jsDepth > kJsStackSlots) {
            if (ch == '}') return errorContext("too many brackets open in script to follow");
            popBracket(c);
            c.slash = JsSlash::Unknown;
            break;
          }
          const JsBracket top = topBracket(c);
          const bool paren = top == JsBracket::Paren || top == JsBracket::HeadParen;
          if (paren != (ch == ')')) return errorContext("unbalanced brackets in script");
          popBracket(c);
          if (top == JsBracket::Substitution) {
            c.state = State::JsTemplate;
          } else {
            c.slash = top == JsBracket::HeadParen ? JsSlash::Regexp
                      : top == JsBracket::Paren   ? JsSlash::Div
                                                  : JsSlash::Unknown;
          }
        } else if (ch == ']') {
          c.slash = JsSlash::Div, ++i;
        } else if ((ch == '+' || ch == '-') && i + 1 < s.size() && s[i + 1] == ch) {
          c.slash = JsSlash::Div, i += 2;
        } else {
          c.slash = JsSlash::Regexp, ++i;
        }
        break;
      }
      case State::JsDqString:
      case State::JsSqString: {
        const char quote = c.state == State::JsDqString ? '"' : '\'';
        if (ch == '\\') {
          i += 2;
        } else {
          if (ch == quote) c.state = State::Js, c.slash = JsSlash::Div;
          ++i;
        }
        break;
      }
      case State::JsTemplate:
        if (ch == '\\') {
          i += 2;
        } else if (ch == '$' && i + 1 == s.size()) {
          return errorContext("a JS template literal holds '$' right before a template action");
        } else if (ch == '$' && s[i + 1] == '{') {
          pushBracket(c, JsBracket::Substitution);
          c.state = State::Js, c.slash = JsSlash::Regexp, i += 2;
        } else {
          if (ch == '`') c.state = State::Js, c.slash = JsSlash::Div;
          ++i;
        }
        break;
      case State::JsRegexp:
        if (ch == '\\') {
          i += 2;
        } else {
          if (ch == '/') c.state = State::Js, c.slash = JsSlash::Div;
          if (ch == '[') c.state = State::JsRegexpClass;
          ++i;
        }
        break;
      case State::JsRegexpClass:
        if (ch == '\\') {
          i += 2;
        } else {
          if (ch == ']') c.state = State::JsRegexp;
          ++i;
        }
        break;
      case State::JsLineComment:
        // A line comment ends at a line break; the slash meaning of the code before it stays.
        if (lineTerminatorAt(s, i)) c.state = State::Js;
        ++i;
        break;
      case State::JsBlockComment:
        if (ch == '*' && i + 1 == s.size()) {
          return errorContext("a script comment ends in '*' right before a template action");
        } else if (ch == '*' && s[i + 1] == '/') {
          c.state = State::Js, i += 2;
        } else {
          ++i;
        }
        break;
      default:
        return c;
    }
  }
  // A backslash that the text ends in escapes what comes after the action.
  if (i > s.size()) return errorContext("script text ends in a backslash before a template action");
  return c;
}

bool isSchemeChar(char ch) {
  return isAsciiLetter(ch) || isDigit(ch) || ch == '+' || ch == '-' || ch == '.';
}

// Follows URL text within a URL state or a CSS url(...).
//
// At the start of a URL browsers drop C0 controls and spaces (and tab, LF and CR anywhere),
// and a run of scheme characters may become a scheme with what follows. A ':' after scheme
// characters that this run wrote itself decides the scheme; one after characters that an
// earlier run or a value may have written could end a scheme this reading cannot know.
Context urlRun(Context c, std::string_view s) {
  const bool fromStart = c.url == UrlPart::Start;
  std::string scheme;
  for (char ch : s) {
    if (c.url != UrlPart::Start && c.url != UrlPart::Scheme) {
      if (c.url == UrlPart::Unsafe) continue;
      if (ch == '#') {
        c.url = UrlPart::Fragment;
      } else if (ch == '?' && c.url != UrlPart::Fragment) {
        c.url = UrlPart::Query;
      }
      continue;
    }
    if (ch == '#') {
      c.url = UrlPart::Fragment;
    } else if (ch == '?') {
      c.url = UrlPart::Query;
    } else if (ch == '/') {
      c.url = UrlPart::Path;
    } else if (static_cast<unsigned char>(ch) <= 0x20) {
      // dropped, or (after scheme characters) no scheme after all: a start either way
    } else if (isSchemeChar(ch)) {
      c.url = UrlPart::Scheme;
      scheme.push_back(util::lowerAscii(ch));
    } else if (ch == ':') {
      if (c.url == UrlPart::Scheme && !(fromStart && !scheme.empty()))
        return errorContext(
            "a ':' in a URL follows what a template action may have written, so the scheme "
            "cannot be known");
      c.url = scheme == "javascript" || scheme == "vbscript" || scheme == "data" ? UrlPart::Unsafe
                                                                                 : UrlPart::Path;
    } else {
      c.url = UrlPart::Path;
    }
  }
  return c;
}

// Style sheet text from a CSS state.
Context cssRun(Context c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    switch (c.state) {
      case State::Css:
        if (ch == '"') {
          c.state = State::CssDqString, ++i;
        } else if (ch == '\'') {
          c.state = State::CssSqString, ++i;
        } else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          c.state = State::CssComment, i += 2;
        } else if (ch == '\\') {
          i += 2;
        } else if (startsWithLower(s, i, "url(")) {
          i += 4;
          while (i < s.size() && isHtmlSpace(s[i])) ++i;
          c.url = UrlPart::Start;
          if (i < s.size() && s[i] == '"') {
            c.state = State::CssDqUrl, ++i;
          } else if (i < s.size() && s[i] == '\'') {
            c.state = State::CssSqUrl, ++i;
          } else {
            c.state = State::CssUrl;
          }
        } else {
          ++i;
        }
        break;
      case State::CssDqString:
      case State::CssSqString:
      case State::CssDqUrl:
      case State::CssSqUrl: {
        const bool dq = c.state == State::CssDqString || c.state == State::CssDqUrl;
        const bool url = c.state == State::CssDqUrl || c.state == State::CssSqUrl;
        std::size_t j = i;
        while (j < s.size() && s[j] != (dq ? '"' : '\'') && s[j] != '\\' && s[j] != '\n' &&
               s[j] != '\r' && s[j] != '\f')
          ++j;
        if (url) c = urlRun(c, s.substr(i, j - i));
        if (j == s.size() || c.state == State::Error) return c;
        if (s[j] == '\\') {
          i = j + 2;
          // An escaped character may be part of a scheme.
          if (url && c.url == UrlPart::Start) c.url = UrlPart::Scheme;
          break;
        }
        // The closing quote, or a line break that ends the string unterminated.
        c.state = State::Css;
        c.url = UrlPart::None;
        i = j + 1;
        break;
      }
      case State::CssUrl: {
        std::size_t j = i;
        while (j < s.size() && s[j] != ')' && s[j] != '\\') ++j;
        c = urlRun(c, s.substr(i, j - i));
        if (j == s.size() || c.state == State::Error) return c;
        if (s[j] == '\\') {
          i = j + 2;
          if (c.url == UrlPart::Start) c.url = UrlPart::Scheme;
          break;
        }
        c.state = State::Css;
        c.url = UrlPart::None;
        i = j + 1;
        break;
      }
      case State::CssComment:
        if (ch == '*' && i + 1 == s.size()) {
          return errorContext("a style comment ends in '*' right before a template action");
        } else if (ch == '*' && s[i + 1] == '/') {
          c.state = State::Css, i += 2;
        } else {
          ++i;
        }
        break;
      default:
        return c;
    }
  }
  // A backslash that the text ends in escapes what comes after the action.
  if (i > s.size()) return errorContext("style text ends in a backslash before a template action");
  return c;
}

bool isScriptState(State s) {
  switch (s) {
    case State::Js:
    case State::JsDqString:
    case State::JsSqString:
    case State::JsRegexp:
    case State::JsRegexpClass:
    case State::JsLineComment:
    case State::JsBlockComment:
    case State::JsTemplate:
      return true;
    default:
      return false;
  }
}

bool isCssState(State s) {
  switch (s) {
    case State::Css:
    case State::CssDqString:
    case State::CssSqString:
    case State::CssUrl:
    case State::CssDqUrl:
    case State::CssSqUrl:
    case State::CssComment:
      return true;
    default:
      return false;
  }
}

struct CharRef {
  std::string_view name;
  std::string_view value;
};
constexpr CharRef kCharRefs[] = {
#include "tmpl/char_refs.inc"
};
constexpr std::size_t kLongestCharRef = 32;

const CharRef* findCharRef(std::string_view name) {
  const auto* it =
      std::lower_bound(std::begin(kCharRefs), std::end(kCharRefs), name,
                       [](const CharRef& r, std::string_view n) { return r.name < n; });
  return it != std::end(kCharRefs) && it->name == name ? it : nullptr;
}

// True when some named reference starts with `prefix`.
bool charRefStartsWith(std::string_view prefix) {
  const auto* it =
      std::lower_bound(std::begin(kCharRefs), std::end(kCharRefs), prefix,
                       [](const CharRef& r, std::string_view n) { return r.name < n; });
  return it != std::end(kCharRefs) && it->name.starts_with(prefix);
}

void appendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// What a numeric reference stands for: the replacement character for 0, surrogates and
// values past U+10FFFF, the windows-1252 character for 0x80-0x9F.
char32_t numericRefValue(std::uint32_t v) {
  static constexpr char16_t kWindows1252[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
  if (v >= 0x80 && v <= 0x9F) return kWindows1252[v - 0x80];
  return v;
}

bool isHexDigitChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decodes the character references of an attribute value exactly as browsers do: every
// named reference (the legacy ones also without ';', unless '=' or a letter or digit
// follows), numeric references with or without ';', the longest name that matches.
// `unfinished` is set when `s` ends where the text after it could still make or change a
// reference ("&", "&#x3", "&quot", "&am").
std::string decodeAttrReferences(std::string_view s, bool& unfinished) {
  std::string out;
  unfinished = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    std::size_t j = amp + 1;
    if (j < s.size() && s[j] == '#') {
      std::size_t k = j + 1;
      const bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
      if (hex) ++k;
      const std::size_t digits = k;
      std::uint32_t v = 0;
      while (k < s.size() && (hex ? isHexDigitChar(s[k]) : isDigit(s[k]))) {
        const char d = util::lowerAscii(s[k]);
        const std::uint32_t dv = isDigit(d) ? static_cast<std::uint32_t>(d - '0')
                                            : static_cast<std::uint32_t>(d - 'a' + 10);
        v = v > 0x10FFFF ? v : v * (hex ? 16 : 10) + dv;
        ++k;
      }
      if (k == s.size()) {
        unfinished = true;  // more digits, or the first, may follow
        out.append(s.substr(amp));
        break;
      }
      if (k == digits) {  // "&#" or "&#x" followed by no digit is text
        out.push_back('&');
        i = j;
        continue;
      }
      appendUtf8(numericRefValue(v), out);
      i = s[k] == ';' ? k + 1 : k;
      continue;
    }
    std::size_t e = j;
    while (e < s.size() && e - j <= kLongestCharRef && (isAsciiLetter(s[e]) || isDigit(s[e]))) ++e;
    const std::string_view run = s.substr(j, e - j);
    if (e == s.size() && charRefStartsWith(run)) {
      unfinished = true;
      out.append(s.substr(amp));
      break;
    }
    const CharRef* ref = nullptr;
    std::size_t len = 0;
    if (e < s.size() && s[e] == ';') ref = findCharRef(s.substr(j, e - j + 1)), len = e - j + 1;
    for (std::size_t l = run.size(); !ref && l > 0; --l)
      if ((ref = findCharRef(run.substr(0, l)))) len = l;
    if (ref && !ref->name.ends_with(';')) {
      // A legacy name in an attribute value stays text before '=' or a letter or digit.
      const char next = j + len < s.size() ? s[j + len] : '\0';
      if (next == '=' || isAsciiLetter(next) || isDigit(next)) ref = nullptr;
    }
    if (!ref) {
      out.push_back('&');
      i = j;
      continue;
    }
    out.append(ref->value);
    i = j + len;
  }
  return out;
}

// Follows the text of an attribute value (between its delimiters) in its value state.
Context attrValueRun(Context c, std::string_view s) {
  if (c.state == State::Attr) return c;
  bool unfinished = false;
  const std::string decoded = decodeAttrReferences(s, unfinished);
  if (c.state == State::Url) {
    c = urlRun(c, decoded);
    // In a query or fragment a value is encoded to letters, digits, "-._~" and "%": a
    // reference it completes cannot move the URL out of them. No value stands in an
    // unsafe URL.
    if (c.url == UrlPart::Query || c.url == UrlPart::Fragment || c.url == UrlPart::Unsafe)
      unfinished = false;
  } else if (isScriptState(c.state)) {
    c = jsRun(c, decoded);
  } else if (isCssState(c.state)) {
    c = cssRun(c, decoded);
  }
  if (unfinished && c.state != State::Error)
    return errorContext(
        "an attribute value ends in an unfinished character reference, which what follows "
        "could complete");
  return c;
}

Context valueStart(Context c, Delim d) {
  c.delim = d;
  switch (c.attr) {
    case AttrKind::Url:
      c.state = State::Url, c.url = UrlPart::Start;
      break;
    case AttrKind::Script:
      c.state = State::Js, c.slash = JsSlash::Regexp;
      break;
    case AttrKind::Style:
      c.state = State::Css;
      break;
    default:
      c.state = State::Attr;
      break;
  }
  return c;
}

// A context of element text that keeps what `c` knows of foreign content.
Context fresh(const Context& c) {
  Context f;
  f.foreign = c.foreign;
  return f;
}

Context inTag(const Context& from, Element e) {
  Context c = fresh(from);
  c.state = State::Tag;
  c.element = e;
  return c;
}

bool nameIs(std::string_view name, std::span<const std::string_view> names) {
  for (std::string_view n : names)
    if (util::equalsIgnoreCase(name, n)) return true;
  return false;
}

// Start tags that end foreign content.
constexpr std::string_view kBreakoutNames[] = {
    "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
    "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
    "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
    "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
    "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"};

// Elements that the HTML rules read as raw text or RCDATA, or that open foreign content:
// inside an integration point this reading cannot tell how far they reach.
constexpr std::string_view kUnclearInIntegration[] = {
    "script",  "style",    "title",    "textarea",  "xmp", "iframe",
    "noembed", "noframes", "noscript", "plaintext", "svg", "math"};

constexpr std::string_view kAnimationNames[] = {"animate", "set", "animateMotion",
                                                "animateTransform"};

// The names of elements kept open in foreign content: first those of svg and math that
// name no HTML element (an end tag of one that closes nothing open is ignored), then those
// that name one too (an end tag of one that closes nothing open goes to the HTML rules).
constexpr std::string_view kForeignNames[] = {
    "svg", "math", "foreignobject", "desc", "mi", "mo", "mn", "ms", "mtext", "altglyph",
    "altglyphdef", "altglyphitem", "animate", "animatecolor", "animatemotion", "animatetransform",
    "circle", "clippath", "color-profile", "cursor", "defs", "discard", "ellipse", "feblend",
    "fecolormatrix", "fecomponenttransfer", "fecomposite", "feconvolvematrix", "fediffuselighting",
    "fedisplacementmap", "fedistantlight", "fedropshadow", "feflood", "fefunca", "fefuncb",
    "fefuncg", "fefuncr", "fegaussianblur", "feimage", "femerge", "femergenode", "femorphology",
    "feoffset", "fepointlight", "fespecularlighting", "fespotlight", "fetile", "feturbulence",
    "filter", "g", "glyph", "glyphref", "hatch", "hatchpath", "hkern", "line", "lineargradient",
    "marker", "mask", "mesh", "meshgradient", "meshpatch", "meshrow", "metadata", "missing-glyph",
    "mpath", "path", "pattern", "polygon", "polyline", "radialgradient", "rect", "set",
    "solidcolor", "stop", "switch", "symbol", "text", "textpath", "tref", "tspan", "use", "view",
    "vkern", "maction", "annotation", "maligngroup", "malignmark", "menclose", "merror", "mfenced",
    "mfrac", "mglyph", "mlabeledtr", "mlongdiv", "mmultiscripts", "mover", "mpadded", "mphantom",
    "mprescripts", "mroot", "mrow", "mscarries", "mscarry", "msgroup", "msline", "mspace", "msqrt",
    "msrow", "mstack", "mstyle", "msub", "msubsup", "msup", "mtable", "mtd", "mtr", "munder",
    "munderover", "none", "semantics",
    // also HTML names
    "title", "a", "script", "style", "font", "image", "textarea", "xmp", "iframe", "noembed",
    "noframes", "noscript", "plaintext", "video", "audio", "canvas"};
constexpr std::uint8_t kSvgName = 1, kMathName = 2, kFirstPointName = 3, kLastPointName = 9;
constexpr std::uint8_t kUnknownName = 255;

std::uint8_t foreignNameId(std::string_view name) {
  for (std::size_t k = 0; k < std::size(kForeignNames); ++k)
    if (util::equalsIgnoreCase(name, kForeignNames[k])) return static_cast<std::uint8_t>(k + 1);
  return kUnknownName;
}

std::string_view foreignName(std::uint8_t id) {
  return id == kUnknownName || id == 0 ? std::string_view() : kForeignNames[id - 1];
}

bool isHtmlNamed(std::uint8_t id) {
  return id == kUnknownName || foreignName(id) == "title" || id >= foreignNameId("title");
}

// The namespace new elements get: that of the innermost open svg or math.
bool inMath(const Foreign& f) {
  for (int k = f.size - 1; k >= 0; --k)
    if (f.open[k] == kSvgName || f.open[k] == kMathName) return f.open[k] == kMathName;
  return false;
}

bool isIntegrationPoint(std::string_view name, bool math) {
  static constexpr std::string_view kSvgPoints[] = {"foreignObject", "desc", "title"};
  static constexpr std::string_view kMathPoints[] = {"mi", "mo", "mn", "ms", "mtext"};
  return math ? nameIs(name, kMathPoints) : nameIs(name, kSvgPoints);
}

// The content after the start tag of `e` (read in context `c`) ends with '>'.
Context elementBody(const Context& c, Element e, bool selfClosing) {
  Context b = fresh(c);
  Foreign& f = b.foreign;
  const std::uint8_t pending = f.pending;
  f.pending = 0;
  b.state = State::Text;
  if (e == Element::Breakout) {
    f = Foreign{};
    return b;
  }
  if (f.active() || e == Element::Svg || e == Element::Math) {
    if (!selfClosing && !f.integration) {
      if (f.size == kMaxForeignOpen)
        return errorContext("elements nested too deeply in svg or math to follow");
      f.open[f.size++] = pending;
      if (e == Element::Integration) f.integration = true;
    }
    return b;  // inside an integration point only void elements stand
  }
  switch (e) {
    case Element::Script:
    case Element::Style:
      b.element = e;
      b.state = e == Element::Script ? State::Js : State::Css;
      break;
    case Element::Textarea:
    case Element::Title:
    case Element::Xmp:
    case Element::Iframe:
    case Element::Noembed:
    case Element::Noframes:
    case Element::Noscript:
    case Element::Plaintext:
      b.element = e;
      b.state = State::Rcdata;
      break;
    default:
      break;
  }
  return b;
}

std::string_view endTagOf(Element e) {
  switch (e) {
    case Element::Script:
      return "</script";
    case Element::Style:
      return "</style";
    case Element::Textarea:
      return "</textarea";
    case Element::Title:
      return "</title";
    case Element::Xmp:
      return "</xmp";
    case Element::Iframe:
      return "</iframe";
    case Element::Noembed:
      return "</noembed";
    case Element::Noframes:
      return "</noframes";
    case Element::Noscript:
      return "</noscript";
    default:
      break;
  }
  return {};
}

// The element a start tag of `name` opens in context `c` (which it may change), or an error.
const char* startTagIn(Context& c, std::string_view name, Element& e) {
  Foreign& f = c.foreign;
  e = Element::None;
  if (!f.active()) {
    e = elementOf(name);
    if (e == Element::Svg || e == Element::Math)
      f.pending = e == Element::Svg ? kSvgName : kMathName;
    return nullptr;
  }
  if (f.integration) {
    // What an element left open there does to the end tag of the point (the HTML rules
    // then ignore it) is more than this reading follows: only void elements may stand.
    static constexpr std::string_view kVoid[] = {"area", "base",   "br",    "col",   "embed",
                                                 "hr",   "img",    "image", "input", "link",
                                                 "meta", "source", "track", "wbr"};
    if (!nameIs(name, kVoid))
      return "an element other than a void one (br, img, input, ...) stands in an HTML "
             "integration point of svg or math (foreignObject, desc, title, mi, mo, mn, ms, "
             "mtext)";
    return nullptr;
  }
  if (nameIs(name, kBreakoutNames)) {
    e = Element::Breakout;
    return nullptr;
  }
  const bool raw = f.raw();
  f.pending = foreignNameId(name);
  if (util::equalsIgnoreCase(name, "font")) {
    e = Element::Font;
    return nullptr;
  }
  if (util::equalsIgnoreCase(name, "annotation-xml"))
    return "annotation-xml, whose content may be read as HTML or not, stands in math";
  const bool math = inMath(f);
  if (util::equalsIgnoreCase(name, "svg") || util::equalsIgnoreCase(name, "math") ||
      isIntegrationPoint(name, math)) {
    if (raw) return "svg, math or an HTML integration point stands in a script or style in svg";
    e = util::equalsIgnoreCase(name, "svg")    ? Element::Svg
        : util::equalsIgnoreCase(name, "math") ? Element::Math
                                               : Element::Integration;
    return nullptr;
  }
  if (!math && nameIs(name, kAnimationNames)) e = Element::Animation;
  return nullptr;
}

// Follows an end tag of `name` in context `c`; an error when this reading cannot tell
// what it closes.
const char* endTagIn(Context& c, std::string_view name) {
  Foreign& f = c.foreign;
  if (!f.active()) return nullptr;
  const std::uint8_t id = foreignNameId(name);
  if (f.integration) {
    if (id != f.open[f.size - 1])
      return "an end tag other than its own stands in an HTML integration point of svg or math";
    --f.size, f.integration = false;
    return nullptr;
  }
  if (util::equalsIgnoreCase(name, "p") || util::equalsIgnoreCase(name, "br"))
    return "an end tag of p or br stands in svg or math, where it may end the foreign content";
  for (int k = f.size - 1; k >= 0; --k) {
    if (f.open[k] == kUnknownName && id == kUnknownName)
      return "an end tag inside svg or math that this reading cannot match to an open element";
    if (f.open[k] != id) continue;
    f.size = static_cast<std::uint8_t>(k);
    if (f.size == 0) f = Foreign{};
    return nullptr;
  }
  if (isHtmlNamed(id))
    return "an end tag inside svg or math that closes no element open there, which the "
           "HTML rules may read as the end of the foreign content";
  return nullptr;  // ignored
}

// Finds the end tag that closes a raw-text or RCDATA element; npos when there is none in
// `s`. `open` is set when `s` ends in a prefix of it or right after its name, where what
// follows decides.
std::size_t findEndTag(std::string_view s, std::size_t from, std::string_view tag, bool& open) {
  open = false;
  for (std::size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    const std::size_t rest = s.size() - i;
    if (rest <= tag.size()) {
      if (util::equalsIgnoreCase(s.substr(i), tag.substr(0, rest))) open = true;
      return std::string_view::npos;
    }
    if (!startsWithLower(s, i, tag)) continue;
    const char after = s[i + tag.size()];
    if (isHtmlSpace(after) || after == '/' || after == '>') return i;
  }
  return std::string_view::npos;
}

class Machine {
 public:
  explicit Machine(Context c) : c_(c) {}

  ContextStep run(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && c_.state != State::Error) i = step(s, i);
    return {c_, std::move(out_)};
  }

 private:
  std::size_t step(std::string_view s, std::size_t i) {
    switch (c_.state) {
      case State::Text:
        return text(s, i);
      case State::HtmlComment:
        return comment(s, i);
      case State::Markup: {
        const std::size_t end = s.find('>', i);
        if (end == std::string_view::npos) return emit(s, i, s.size());
        c_ = fresh(c_);
        return emit(s, i, end + 1);
      }
      case State::TagName:
        c_ = errorContext("a tag name is split by a template action");
        return i;
      case State::AttrName:
        c_ = errorContext("an attribute name is split by a template action");
        return i;
      case State::Tag:
        return tag(s, i);
      case State::AttrNameEnd: {
        const char ch = s[i];
        if (!isHtmlSpace(ch) && ch != '=' && ch != '/' && ch != '>') {
          c_ = errorContext("a value printed as an attribute name is followed by more name");
          return i;
        }
        c_.state = State::AfterAttrName;
        return i;
      }
      case State::AfterAttrName: {
        const char ch = s[i];
        if (isHtmlSpace(ch)) return emit(s, i, i + 1);
        if (ch == '=') {
          c_.state = State::BeforeValue;
          return emit(s, i, i + 1);
        }
        c_.state = State::Tag;
        c_.attr = AttrKind::None;
        return i;
      }
      case State::BeforeValue: {
        const char ch = s[i];
        if (isHtmlSpace(ch)) return emit(s, i, i + 1);
        if (ch == '"') {
          c_ = valueStart(c_, Delim::DoubleQuote);
          return emit(s, i, i + 1);
        }
        if (ch == '\'') {
          c_ = valueStart(c_, Delim::SingleQuote);
          return emit(s, i, i + 1);
        }
        if (ch == '>') {
          c_ = inTag(c_, c_.element);
          return i;
        }
        c_ = valueStart(c_, Delim::Unquoted);
        return i;
      }
      default:
        break;
    }
    if (c_.delim != Delim::None) return attrValue(s, i);
    return elementContent(s, i);
  }

  std::size_t emit(std::string_view s, std::size_t from, std::size_t to) {
    out_.append(s.substr(from, to - from));
    return to;
  }

  std::size_t text(std::string_view s, std::size_t i) {
    const std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) return emit(s, i, s.size());
    emit(s, i, lt);
    const std::string_view rest = s.substr(lt);
    if (rest.starts_with("<!--")) {
      // "<!-->" and "<!--->" are whole comments.
      if (rest.substr(4).starts_with(">")) return lt + 5;
      if (rest.substr(4).starts_with("->")) return lt + 6;
      c_.state = State::HtmlComment;
      return lt + 4;
    }
    if (rest.size() == 1 || (rest.size() == 2 && rest[1] == '/')) {
      // What follows decides whether a tag begins here.
      c_.state = State::TagName;
      return emit(s, lt, s.size());
    }
    if (rest[1] == '!' || rest[1] == '?') {
      c_.state = State::Markup;
      return emit(s, lt, lt + 2);
    }
    const bool end = rest[1] == '/';
    const std::size_t nameStart = lt + (end ? 2 : 1);
    if (!isAsciiLetter(s[nameStart])) {
      if (end) {
        c_.state = State::Markup;  // "</ x>" and the like are read as bogus comments
        return emit(s, lt, nameStart);
      }
      return emit(s, lt, lt + 1);
    }
    std::size_t j = nameStart;
    while (j < s.size() && !isHtmlSpace(s[j]) && s[j] != '/' && s[j] != '>') ++j;
    emit(s, lt, j);
    if (j == s.size()) {
      c_.state = State::TagName;
      return j;
    }
    const std::string_view name = s.substr(nameStart, j - nameStart);
    Element e = Element::None;
    Context next = c_;
    if (const char* why = end ? endTagIn(next, name) : startTagIn(next, name, e)) {
      c_ = errorContext(why);
      return j;
    }
    c_ = inTag(next, e);
    return j;
  }

  std::size_t comment(std::string_view s, std::size_t i) {
    const std::size_t end = s.find("-->", i);
    if (end == std::string_view::npos) {
      // Keep a trailing "-" or "--" in view: the next run may complete the closing mark.
      return s.size();
    }
    c_ = fresh(c_);
    return end + 3;
  }

  std::size_t tag(std::string_view s, std::size_t i) {
    const char ch = s[i];
    if (ch == '>') {
      c_ = elementBody(c_, c_.element, c_.tagSlash);
      return emit(s, i, i + 1);
    }
    c_.tagSlash = ch == '/';
    if (isHtmlSpace(ch) || ch == '/') return emit(s, i, i + 1);
    std::size_t j = i + 1;  // a leading '=' belongs to the name
    while (j < s.size() && !isHtmlSpace(s[j]) && s[j] != '/' && s[j] != '>' && s[j] != '=') ++j;
    const std::string_view name = s.substr(i, j - i);
    c_.attr = attrKindOf(name);
    if (c_.element == Element::Font) {
      static constexpr std::string_view kFontBreakout[] = {"color", "face", "size"};
      if (nameIs(name, kFontBreakout)) c_.element = Element::Breakout;
    }
    if (c_.element == Element::Animation) {
      // These can give an attribute named by attributeName (href among them) its value.
      static constexpr std::string_view kAnimationValues[] = {"values", "to", "from", "by",
                                                              "attributeName"};
      if (nameIs(name, kAnimationValues)) c_.attr = AttrKind::Refused;
    }
    c_.state = j == s.size() ? State::AttrName : State::AfterAttrName;
    return emit(s, i, j);
  }

  std::size_t attrValue(std::string_view s, std::size_t i) {
    std::size_t end;
    switch (c_.delim) {
      case Delim::DoubleQuote:
        end = s.find('"', i);
        break;
      case Delim::SingleQuote:
        end = s.find('\'', i);
        break;
      default:
        end = s.find_first_of(" \t\n\f\r>", i);
        break;
    }
    const std::size_t stop = end == std::string_view::npos ? s.size() : end;
    if (c_.state == State::Attr && c_.attr == AttrKind::Html &&
        !srcdocRun(s.substr(i, stop - i), end == std::string_view::npos))
      return stop;
    c_ = attrValueRun(c_, s.substr(i, stop - i));
    if (c_.delim == Delim::EngineQuoted) {
      // The rest of an unquoted value that a value began, inside the quotes the engine
      // writes around it.
      for (std::size_t k = i; k < stop; ++k) {
        if (s[k] == '"')
          out_ += "&#34;";
        else
          out_.push_back(s[k]);
      }
      if (end == std::string_view::npos || c_.state == State::Error) return stop;
      out_.push_back('"');
      c_ = inTag(c_, c_.element);
      return stop;
    }
    emit(s, i, stop);
    if (end == std::string_view::npos || c_.state == State::Error) return stop;
    const bool quoted = c_.delim != Delim::Unquoted;
    c_ = inTag(c_, c_.element);
    return quoted ? emit(s, stop, stop + 1) : stop;
  }

  // The text of a srcdoc value, a document of its own once its references are decoded.
  // A value may stand in it only where that document is in element text: each run must
  // leave it there when a template action follows in the value. False on an error.
  bool srcdocRun(std::string_view text, bool actionFollows) {
    bool unfinished = false;
    const std::string decoded = decodeAttrReferences(text, unfinished);
    if (unfinished) {
      c_ = errorContext(
          "an attribute value ends in an unfinished character reference, which what follows "
          "could complete");
      return false;
    }
    if (actionFollows && followText(Context{}, decoded).context != Context{}) {
      c_ = errorContext(
          "a template action stands in srcdoc where its document is not in element text "
          "(inside a tag, an attribute, a script, a style, a comment, a title ...)");
      return false;
    }
    return true;
  }

  // The content of a script, style, title or textarea element.
  std::size_t elementContent(std::string_view s, std::size_t i) {
    if (c_.element == Element::Plaintext) return emit(s, i, s.size());  // never ends
    bool open = false;
    const std::string_view endTag = endTagOf(c_.element);
    const std::size_t end = findEndTag(s, i, endTag, open);
    const std::size_t stop = end == std::string_view::npos ? s.size() : end;
    const std::string_view body = s.substr(i, stop - i);
    if (c_.element == Element::Script) {
      // "<!--" in a script element would let a later "<script" keep the element open past
      // its end tag; this reading does not follow that, so no template may form it.
      // (A text that ends in '<' leaves a possible end tag open, where no action may stand.)
      if (body.find("<!--") != std::string_view::npos || body.ends_with("<!") ||
          body.ends_with("<!-")) {
        c_ = errorContext("a script element holds '<!--'");
        return stop;
      }
    }
    if (isScriptState(c_.state))
      c_ = jsRun(c_, body);
    else if (isCssState(c_.state))
      c_ = cssRun(c_, body);
    emit(s, i, stop);
    if (c_.state == State::Error) return stop;
    if (open) {
      c_.state = State::TagName;
      return s.size();
    }
    if (end == std::string_view::npos) return stop;
    c_ = inTag(c_, Element::None);
    return emit(s, end, end + endTag.size());
  }

  Context c_;
  std::string out_;
};

}  // namespace

ContextStep followText(Context c, std::string_view text) { return Machine(c).run(text); }

bool Foreign::raw() const {
  for (int k = 0; k < size; ++k)
    if (foreignName(open[k]) == "script" || foreignName(open[k]) == "style") return true;
  return false;
}

int Foreign::depth() const {
  int d = 0;
  for (int k = 0; k < size; ++k) d += open[k] == kSvgName || open[k] == kMathName;
  return d;
}

bool Context::inJsTemplate() const {
  if (state == State::JsTemplate) return true;
  if (state != State::Js) return false;
  for (int k = 0; k < jsDepth && k < kJsStackSlots; ++k)
    if (((jsStack >> (2 * k)) & 3u) == static_cast<std::uint32_t>(JsBracket::Substitution))
      return true;
  return jsDepth > kJsStackSlots;  // unknown brackets may be substitutions
}

Context startUnquotedValue(Context c) { return valueStart(c, Delim::EngineQuoted); }

Element elementOf(std::string_view tagName) {
  static constexpr struct {
    std::string_view name;
    Element e;
  } kElements[] = {
      {"script", Element::Script},     {"style", Element::Style},
      {"textarea", Element::Textarea}, {"title", Element::Title},
      {"xmp", Element::Xmp},           {"iframe", Element::Iframe},
      {"noembed", Element::Noembed},   {"noframes", Element::Noframes},
      {"noscript", Element::Noscript}, {"plaintext", Element::Plaintext},
      {"svg", Element::Svg},           {"math", Element::Math},
  };
  for (const auto& k : kElements)
    if (util::equalsIgnoreCase(tagName, k.name)) return k.e;
  if (nameIs(tagName, kAnimationNames)) return Element::Animation;
  return Element::None;
}

AttrKind attrKindOf(std::string_view attrName) {
  std::string_view local = attrName;
  if (const std::size_t colon = attrName.find(':'); colon != std::string_view::npos) {
    const std::string_view prefix = attrName.substr(0, colon);
    if (util::equalsIgnoreCase(prefix, "xmlns")) return AttrKind::Url;
    local = attrName.substr(colon + 1);
  }
  if (util::equalsIgnoreCase(local, "xmlns")) return AttrKind::Url;
  if (local.size() >= 2 && util::lowerAscii(local[0]) == 'o' && util::lowerAscii(local[1]) == 'n')
    return AttrKind::Script;
  if (util::equalsIgnoreCase(local, "style")) return AttrKind::Style;
  if (util::equalsIgnoreCase(local, "srcdoc")) return AttrKind::Html;
  if (detail::isUrlAttrName(local)) return AttrKind::Url;
  return AttrKind::Normal;
}

std::string Context::name() const {
  static constexpr const char* kStates[] = {"text",
                                            "rcdata",
                                            "tag-name",
                                            "tag",
                                            "attr-name",
                                            "attr-name-end",
                                            "after-attr-name",
                                            "before-value",
                                            "attr",
                                            "url",
                                            "js",
                                            "js-dq-string",
                                            "js-sq-string",
                                            "js-regexp",
                                            "js-regexp-class",
                                            "js-line-comment",
                                            "js-block-comment",
                                            "js-template",
                                            "css",
                                            "css-dq-string",
                                            "css-sq-string",
                                            "css-url",
                                            "css-dq-url",
                                            "css-sq-url",
                                            "css-comment",
                                            "html-comment",
                                            "markup",
                                            "error"};
  std::string n = kStates[static_cast<int>(state)];
  // A scheme in the making is still the start of the URL.
  static constexpr const char* kUrl[] = {"",          "-start", "-path",      "-query",
                                         "-fragment", "-start", "-script-url"};
  n += kUrl[static_cast<int>(url)];
  if (state == State::Js) {
    static constexpr const char* kSlash[] = {"-regexp-next", "-div-next", "-slash-unknown"};
    n += kSlash[static_cast<int>(slash)];
  }

  static constexpr const char* kAttr[] = {"",          "",           "-url-attr",    "-js-attr",
                                          "-css-attr", "-html-attr", "-refused-attr"};
  if (state >= State::Tag && state <= State::BeforeValue) n += kAttr[static_cast<int>(attr)];
  if (state == State::Attr && attr == AttrKind::Html) n += "-html";
  static constexpr const char* kDelim[] = {"", "-dq", "-sq", "-unquoted", "-engine-quoted"};
  n += kDelim[static_cast<int>(delim)];
  static constexpr const char* kElement[] = {
      "",        "-script",   "-style",    "-textarea",          "-title",     "-xmp",
      "-iframe", "-noembed",  "-noframes", "-noscript",          "-plaintext", "-svg",
      "-math",   "-breakout", "-font",     "-integration-point", "-animation", "-a",
  };
  // The element is named where its content is read, and (as ever) for script, style,
  // textarea and title in their tags too; the others of a tag are told apart by key().
  if (element <= Element::Title || state == State::Rcdata) n += kElement[static_cast<int>(element)];
  if (foreign.active()) {
    n += "-foreign" + std::to_string(foreign.depth());
    if (foreign.raw()) n += "-raw";
    if (foreign.integration) n += "-html";
  }
  return n;
}

std::string Context::key() const {
  std::string k = name();
  if (url == UrlPart::Scheme) k += "-scheme";
  if (tagSlash) k += "-slash";
  if (element > Element::Title && state != State::Rcdata)
    k += "-e" + std::to_string(static_cast<int>(element));
  if (foreign.active() || foreign.pending) {
    k += "-o";
    for (int e = 0; e < foreign.size; ++e) k += "." + std::to_string(foreign.open[e]);
    k += "p" + std::to_string(foreign.pending);
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  if (jsFlags != 0) (k += "-f") += kHexDigits[jsFlags & 15];
  if (jsDepth != 0) {
    k += "-b" + std::to_string(jsDepth) + "x";
    for (int b = 28; b >= 0; b -= 4) k += kHexDigits[(jsStack >> b) & 15];
  }
  return k;
}

}  // namespace tmpl
