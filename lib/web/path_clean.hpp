#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

// Lexical cleaning of a slash-separated name, without touching the disk: runs of "/" become
// one, "." elements go, each ".." removes itself and the element before it (unless that is
// ".." too), ".." right after a leading "/" goes, a trailing "/" goes, and an empty result is
// ".". Leading ".." elements of a relative name stay.
std::string cleanPath(std::string_view name);

// The last element of a slash-separated name: what follows its last "/" (all of it when it has
// none; empty when it ends in "/").
std::string_view baseName(std::string_view name);

// The result of percent-decoding a path parameter.
struct Unescaped {
  std::optional<std::string> value;  // the decoded bytes, when every escape was well formed
  std::string badEscape;             // else the offending "%" and up to two bytes after it
};

// Decodes every "%" with two hexadecimal digits (either case) into its byte; "+" and all other
// bytes stay as they are. A "%" without two hexadecimal digits after it fails the whole text.
Unescaped unescapePath(std::string_view raw);

// The error text of a failed unescapePath, for the request log:
// failed to unescape path variable: invalid URL escape "%zz".
std::string unescapeErrorText(std::string_view badEscape);

// Turns the decoded rest of a static path into a name under the root: drops one leading "/",
// cleans the name, and refuses (nothing) a name that is not valid UTF-8, holds a NUL byte,
// begins with "/" or keeps a ".." element. "." stands for the root itself. A backslash is an
// ordinary byte of a name.
std::optional<std::string> staticFileName(std::string_view decoded);

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool validUtf8(std::string_view s);

}  // namespace web
