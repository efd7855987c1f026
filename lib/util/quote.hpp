#pragma once

#include <string>
#include <string_view>

namespace util {

// Appends byte `c` as a backslash escape: `"` and `\` after a backslash, line feed, carriage
// return and tab as \n \r \t, any other byte as `hexPrefix` and its two lower-case hex digits
// ("\\u00" in JSON, "\\x" in template text).
void appendBackslashEscape(std::string& out, unsigned char c, std::string_view hexPrefix);

// Appends `in` with `"`, `\` and every control byte (below 0x20, and DEL) escaped by
// appendBackslashEscape; every other byte, ASCII or not, is copied unchanged. No quotes are
// added. With the prefix "\\u00" a valid UTF-8 text stays one valid JSON string body.
void appendEscapedControls(std::string& out, std::string_view in, std::string_view hexPrefix);

// Appends the code point `cp`, whose UTF-8 form is `bytes`, as it stands between `quote`s in
// appendQuoted: `quote` and `\` after a backslash; BEL, BS, TAB, LF, VT, FF and CR as \a \b \t
// \n \v \f \r; the other characters that would act on or vanish from the text they are
// printed into (C0, DEL, C1, U+2028, U+2029 and the noncharacters) as \xHH below 0x80, else
// \uHHHH or \UHHHHHHHH; every other code point as its bytes.
void appendQuotedRune(std::string& out, char32_t cp, std::string_view bytes, char quote);

// Appends `s` between double quotes, each valid UTF-8 character as appendQuotedRune writes it
// and each byte that is not part of one as \xHH. Whatever `s` holds, the result is printable
// text that reads back to the same bytes.
void appendQuoted(std::string& out, std::string_view s);

inline std::string quoted(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

}  // namespace util
