#pragma once

#include <string>
#include <string_view>

namespace util {

// Appends `in` escaped for the inside of a JSON string (the quotes are the caller's):
// `"` and `\` get a backslash; backspace, form feed, line feed, carriage return and tab become
// \b \f \n \r \t; every other byte below 0x20 becomes \u00XX (lowercase hex); each byte that is
// not part of a valid UTF-8 sequence (stray continuation bytes, overlong forms, surrogates,
// code points past U+10FFFF, cut-off sequences) becomes \ufffd. DEL and valid non-ASCII
// characters are copied unchanged. Whatever `in` holds, the result is a valid JSON string body,
// so request data can never break a log line open or forge members in it.
void escapeJsonString(std::string& out, std::string_view in);

// As escapeJsonString, and also writes "<", ">" and "&" as \u003c \u003e \u0026 and U+2028,
// U+2029 as \u2028 \u2029, so the text stays inert if the JSON is ever placed inside HTML or
// evaluated as script source.
void escapeJsonStringHtmlSafe(std::string& out, std::string_view in);

}  // namespace util
