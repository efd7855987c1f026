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
      case State::Css:
        if (ch == '"') {
          c.state = State::CssDqString, ++i;
        } else if (ch == '\'') {
          c.state = State::CssSqString, ++i;
        } else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          c.state = State::CssComment, i += 2;
        } else if (ch == '\\') {
          i += 2;
        } else if (startsWithIgnoreCase(s, i, "url(")) {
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
        if (url) c = followUrl(c, s.substr(i, j - i));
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
        c = followUrl(c, s.substr(i, j - i));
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

}  // namespace tmpl::detail
