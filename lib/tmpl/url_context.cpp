#include "tmpl/url_context.hpp"

#include <string>

#include "tmpl/chars.hpp"
#include "util/ascii.hpp"

namespace tmpl::detail {

namespace {

bool isSchemeChar(char ch) {
  return isAsciiLetter(ch) || isAsciiDigit(ch) || ch == '+' || ch == '-' || ch == '.';
}

}  // namespace

Context followUrl(Context c, std::string_view s) {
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

}  // namespace tmpl::detail
