/*
 * Steps through URL text one character at a time and returns the context with its URL part
 * updated, or an error context when a scheme cannot be determined.
 */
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
  // Taken before the loop changes c.url: it tells whether scheme holds the whole scheme or only
  // the tail of one begun in an earlier run.
  const bool fromStart = c.url == UrlPart::kStart;
  std::string scheme;
  for (char ch : s) {
    if (c.url != UrlPart::kStart && c.url != UrlPart::kScheme) {
      // Unsafe is final: no later '#' or '?' leaves it.
      if (c.url == UrlPart::kUnsafe) continue;
      if (ch == '#') {
        c.url = UrlPart::kFragment;
      } else if (ch == '?' && c.url != UrlPart::kFragment) {
        c.url = UrlPart::kQuery;
      }
      continue;
    }
    if (ch == '#') {
      c.url = UrlPart::kFragment;
    } else if (ch == '?') {
      c.url = UrlPart::kQuery;
    } else if (ch == '/') {
      c.url = UrlPart::kPath;
    } else if (static_cast<unsigned char>(ch) <= 0x20) {
      // dropped, or (after scheme characters) no scheme after all: a start either way
    } else if (isSchemeChar(ch)) {
      c.url = UrlPart::kScheme;
      scheme.push_back(util::lowerAscii(ch));
    } else if (ch == ':') {
      if (c.url == UrlPart::kScheme && !(fromStart && !scheme.empty()))
        return errorContext(
            "a ':' in a URL follows what a template action may have written, so the scheme "
            "cannot be known");
      // From the start, "JavaScript:" collects "javascript" and becomes unsafe, while "mailto:"
      // goes on as a path. A ':' with nothing before it also gives a path.
      c.url = scheme == "javascript" || scheme == "vbscript" || scheme == "data" ? UrlPart::kUnsafe
                                                                                 : UrlPart::kPath;
    } else {
      c.url = UrlPart::kPath;
    }
  }
  return c;
}

}  // namespace tmpl::detail
