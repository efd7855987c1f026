/*
 * Escapes text for JSON strings in one pass. Runs of plain bytes are found by table and copied in
 * bulk; the byte that ends a run is either escaped as ASCII or decoded as the start of a UTF-8
 * sequence. Both public functions share one template, whose flag picks the table.
 */
#include "util/json.hpp"

#include <array>
#include <cstdint>

#include "util/hex.hpp"
#include "util/quote.hpp"
#include "util/utf8.hpp"

namespace util {
namespace {

// Bytes copied as they are in the plain (ASCII) fast path.
constexpr std::array<bool, 256> makePlainTable(bool htmlSafe) {
  // All entries start false, so control bytes and bytes from 0x80 up leave the fast path.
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

// Four digits hold code points up to 0xFFFF only; the one caller passes U+2028 or U+2029.
void appendUnicodeEscape(std::string& out, std::uint32_t cp) {
  out += "\\u";
  appendHex(out, cp, 4);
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
      // JSON has short forms for these two as well; other controls, and < > & when
      // html-safe, get \u00XX.
      if (c == '\b')
        out += "\\b";
      else if (c == '\f')
        out += "\\f";
      else
        appendBackslashEscape(out, c, "\\u00");
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8Sequence(in, i, cp);
    if (len == 0) {
      out += "\\ufffd";
      // Moving on by a single byte lets a valid character right after a broken sequence survive.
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
