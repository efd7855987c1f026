#pragma once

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
std::optional<HeaderValue> parseHeaderValue(std::string_view text);

}  // namespace web
