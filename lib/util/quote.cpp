#include "util/quote.hpp"

#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace util {
namespace {

// Unicode's control characters (C0, DEL, C1), line and paragraph separators and
// noncharacters: they would act on or vanish from the text they are printed into.
bool isUnprintable(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe;
}

// A backslash, `letter` and `digits` lower-case hexadecimal digits of `v`.
void appendHexEscape(std::string& out, char letter, char32_t v, int digits) {
  out += '\\';
  out += letter;
  appendHex(out, v, digits);
}

}  // namespace

void appendBackslashEscape(std::string& out, unsigned char c, std::string_view hexPrefix) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += hexPrefix;
      appendHexByte(out, c);
  }
}

void appendEscapedControls(std::string& out, std::string_view in, std::string_view hexPrefix) {
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7f) continue;
    out.append(in.data() + run, i - run);
    run = i + 1;
    appendBackslashEscape(out, c, hexPrefix);
  }
  out.append(in.data() + run, in.size() - run);
}

void appendQuotedRune(std::string& out, char32_t cp, std::string_view bytes, char quote) {
  if (cp == static_cast<char32_t>(quote) || cp == '\\') {
    out += '\\';
    out += static_cast<char>(cp);
    return;
  }
  if (cp >= '\a' && cp <= '\r') {
    out += '\\';
    out += "abtnvfr"[cp - '\a'];
    return;
  }
  if (!isUnprintable(cp)) {
    out.append(bytes);
    return;
  }
  if (cp < 0x80)
    appendHexEscape(out, 'x', cp, 2);
  else if (cp <= 0xffff)
    appendHexEscape(out, 'u', cp, 4);
  else
    appendHexEscape(out, 'U', cp, 8);
}

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = utf8Sequence(s, i, cp);
    if (n == 0) {
      appendHexEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    appendQuotedRune(out, cp, s.substr(i, n), '"');
    i += n;
  }
  out += '"';
}

}  // namespace util
