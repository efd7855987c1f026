/*
 * Follows style sheet text and moves a Context through plain CSS, quoted strings, comments and
 * url(...) values. followStyle returns the context in which the text stops, so the result for one
 * piece can be the start of the next. The bytes of a url(...) value go on to followUrl, which
 * tracks how far into the URL the text has come. Text that stops where the meaning of its last
 * byte depends on what follows, after a backslash or a '*' in a comment, yields an error context.
 */
#include "tmpl/css_context.hpp"

#include <cstddef>

#include "tmpl/chars.hpp"
#include "tmpl/url_context.hpp"

namespace tmpl::detail {

Context followStyle(Context c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    switch (c.state) {
      case State::kCss:
        if (ch == '"') {
          c.state = State::kCssDqString, ++i;
        } else if (ch == '\'') {
          c.state = State::kCssSqString, ++i;
        } else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          c.state = State::kCssComment, i += 2;
        } else if (ch == '\\') {
          // The escaped byte is skipped unread, so that \" opens no string. When the backslash is
          // the last byte, i becomes s.size() + 1, which the check after the loop turns into an
          // error.
          i += 2;
        } else if (startsWithIgnoreCase(s, i, "url(")) {
          i += 4;
          while (i < s.size() && isHtmlSpace(s[i])) ++i;
          // Set before a quote is looked for, so that text ending right after url( or after its
          // opening quote still says that a URL begins here.
          c.url = UrlPart::kStart;
          if (i < s.size() && s[i] == '"') {
            c.state = State::kCssDqUrl, ++i;
          } else if (i < s.size() && s[i] == '\'') {
            c.state = State::kCssSqUrl, ++i;
          } else {
            c.state = State::kCssUrl;
          }
        } else {
          ++i;
        }
        break;
      case State::kCssDqString:
      case State::kCssSqString:
      case State::kCssDqUrl:
      case State::kCssSqUrl: {
        const bool dq = c.state == State::kCssDqString || c.state == State::kCssDqUrl;
        const bool url = c.state == State::kCssDqUrl || c.state == State::kCssSqUrl;
        std::size_t j = i;
        while (j < s.size() && s[j] != (dq ? '"' : '\'') && s[j] != '\\' && s[j] != '\n' &&
               s[j] != '\r' && s[j] != '\f')
          ++j;
        // The piece is followed before the end of the text is tested, because an action may stand
        // in the middle of the URL and needs the part reached so far.
        if (url) c = followUrl(c, s.substr(i, j - i));
        if (j == s.size() || c.state == State::kError) return c;
        if (s[j] == '\\') {
          i = j + 2;
          // An escaped character may be part of a scheme.
          if (url && c.url == UrlPart::kStart) c.url = UrlPart::kScheme;
          break;
        }
        // The closing quote, or a line break that ends the string unterminated.
        c.state = State::kCss;
        c.url = UrlPart::kNone;
        i = j + 1;
        break;
      }
      case State::kCssUrl: {
        std::size_t j = i;
        while (j < s.size() && s[j] != ')' && s[j] != '\\') ++j;
        c = followUrl(c, s.substr(i, j - i));
        if (j == s.size() || c.state == State::kError) return c;
        if (s[j] == '\\') {
          i = j + 2;
          if (c.url == UrlPart::kStart) c.url = UrlPart::kScheme;
          break;
        }
        c.state = State::kCss;
        c.url = UrlPart::kNone;
        i = j + 1;
        break;
      }
      case State::kCssComment:
        // Only the next byte tells whether this '*' closes the comment. Testing for the end first
        // also keeps the read of s[i + 1] below inside the text.
        if (ch == '*' && i + 1 == s.size()) {
          return errorContext("a style comment ends in '*' right before a template action");
        } else if (ch == '*' && s[i + 1] == '/') {
          c.state = State::kCss, i += 2;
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

bool isCssState(State s) {
  switch (s) {
    case State::kCss:
    case State::kCssDqString:
    case State::kCssSqString:
    case State::kCssUrl:
    case State::kCssDqUrl:
    case State::kCssSqUrl:
    case State::kCssComment:
      return true;
    default:
      return false;
  }
}

}  // namespace tmpl::detail
