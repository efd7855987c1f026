#include "util/json.hpp"

#include <array>
#include <cstdint>

namespace util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes copied as they are in the plain (ASCII) fast path.
constexpr std::array<bool, 256> makePlainTable(bool htmlSafe) {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  if (htmlSafe) {
    t['<'] = false;
    t['>'] = false;
    t['&'] = false;
  }
  return t;
}

constexpr std::array<bool, 256> kPlain = makePlainTable(false);
constexpr std::array<bool, 256> kPlainHtmlSafe = makePlainTable(true);

void appendUnicodeEscape(std::string& out, std::uint32_t cp) {
  const char buf[6] = {
      '\\',          'u', kHex[(cp >> 12) & 0xf], kHex[(cp >> 8) & 0xf], kHex[(cp >> 4) & 0xf],
      kHex[cp & 0xf]};
  out.append(buf, 6);
}

// Length of the valid UTF-8 sequence that starts `s` at `i` (a lead byte >= 0x80), or 0.
// `cp` receives its code point.
std::size_t validSequence(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  std::uint32_t lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    cp = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;  // overlong
    if (b0 == 0xed) hi = 0x9f;  // surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;  // overlong
    if (b0 == 0xf4) hi = 0x8f;  // past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xbf)) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  return len;
}

template <bool kHtmlSafe>
void escape(std::string& out, std::string_view in) {
  const std::array<bool, 256>& plain = kHtmlSafe ? kPlainHtmlSafe : kPlain;
  out.reserve(out.size() + in.size() + 2);
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    std::size_t start = i;
    while (i < n && plain[static_cast<unsigned char>(in[i])]) ++i;
    out.append(in.data() + start, i - start);
    if (i == n) break;

    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
          appendUnicodeEscape(out, c);  // other controls, and < > & when html-safe
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = validSequence(in, i, cp);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (kHtmlSafe && (cp == 0x2028 || cp == 0x2029)) {
      appendUnicodeEscape(out, cp);
      i += len;
    } else {
      out.append(in.data() + i, len);
      i += len;
    }
  }
}

}  // namespace

void escapeJsonString(std::string& out, std::string_view in) { escape<false>(out, in); }

void escapeJsonStringHtmlSafe(std::string& out, std::string_view in) { escape<true>(out, in); }

}  // namespace util
