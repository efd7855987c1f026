#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// A header value of the form `value *(";" name "=" (token | quoted-string))`, as in
// Content-Type and Content-Disposition. The value and parameter names are lower-cased;
// parameter values keep their bytes (quotes and backslash escapes undone).
struct HeaderValue {
  std::string value;
  std::vector<std::pair<std::string, std::string>> params;

  // The parameter `name` (any case), or null.
  const std::string* param(std::string_view name) const;
};

// Parses a header value with parameters; nullopt when it breaks the syntax (a missing or
// non-token value, a parameter without "=", an unterminated quote, a name given twice).
// Tokens are MIME tokens; blanks may stand around ";" and "=", and empty parameters
// (";;", a trailing ";") are passed over.
std::optional<HeaderValue> parseHeaderValue(std::string_view text);

// Readers of the pieces of a header value, for the parsers of media types and parameters:
// each reads from the front of `s` and removes what it read.

// The longest run at the front of `s` whose bytes all satisfy `accept`; empty for none.
template <class Accept>
std::string_view takeWhile(std::string_view& s, Accept accept) {
  std::size_t n = 0;
  while (n < s.size() && accept(s[n])) ++n;
  std::string_view run = s.substr(0, n);
  s.remove_prefix(n);
  return run;
}

// A quoted string at the front of `s`, its quotes included; a backslash takes the byte after
// it into the string. Empty, and `s` unchanged, when `s` does not start with a quote or the
// string is not closed.
std::string_view takeQuoted(std::string_view& s);

// The text of a quoted string as takeQuoted gives it: without its quotes, and each backslash
// replaced by the byte it escapes.
std::string unquote(std::string_view quoted);

}  // namespace web
