/*
 * Decodes HTML character references in attribute values. decodeAttrReferences copies text up to
 * each '&', tries a numeric or a named reference there, and on failure keeps the '&' as text and
 * goes on right after it. Names are found by binary search in a table whose entries include the
 * ';' where the name has one. When the input stops inside a possible reference, the rest is copied
 * undecoded and `unfinished` tells the caller.
 */
#include "tmpl/char_refs.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "tmpl/chars.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace tmpl::detail {

namespace {

struct CharRef {
  std::string_view name;
  std::string_view value;
};
// Has to stay sorted by name in byte order, as both searches below use lower_bound.
constexpr CharRef kCharRefs[] = {
#include "tmpl/char_refs.inc"
};
constexpr std::size_t kLongestCharRef = 32;

const CharRef* findCharRef(std::string_view name) {
  const auto* it =
      std::lower_bound(std::begin(kCharRefs), std::end(kCharRefs), name,
                       [](const CharRef& r, std::string_view n) { return r.name < n; });
  return it != std::end(kCharRefs) && it->name == name ? it : nullptr;
}

// True when some named reference starts with `prefix`.
bool charRefStartsWith(std::string_view prefix) {
  // Names that share a prefix stand together, and the first entry not less than the prefix is the
  // first of them, so one entry decides. An empty prefix matches, which is why a lone '&' at the
  // end counts as unfinished.
  const auto* it =
      std::lower_bound(std::begin(kCharRefs), std::end(kCharRefs), prefix,
                       [](const CharRef& r, std::string_view n) { return r.name < n; });
  return it != std::end(kCharRefs) && it->name.starts_with(prefix);
}

// What a numeric reference stands for: the replacement character for 0, surrogates and
// values past U+10FFFF, the windows-1252 character for 0x80-0x9F.
char32_t numericRefValue(std::uint32_t v) {
  static constexpr char16_t kWindows1252[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
  // For example, 150 is 0x96, which picks entry 22, U+2013; a few codes, such as 0x81, map to
  // themselves.
  if (v >= 0x80 && v <= 0x9F) return kWindows1252[v - 0x80];
  return v;
}

}  // namespace

std::string decodeAttrReferences(std::string_view s, bool& unfinished) {
  std::string out;
  unfinished = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    std::size_t j = amp + 1;
    if (j < s.size() && s[j] == '#') {
      std::size_t k = j + 1;
      const bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
      if (hex) ++k;
      const std::size_t digits = k;
      std::uint32_t v = 0;
      while (k < s.size() && (hex ? isHexDigit(s[k]) : isAsciiDigit(s[k]))) {
        const char d = util::lowerAscii(s[k]);
        const std::uint32_t dv = isAsciiDigit(d) ? static_cast<std::uint32_t>(d - '0')
                                                 : static_cast<std::uint32_t>(d - 'a' + 10);
        // Once past 0x10FFFF the value stops growing, so a long run of digits cannot wrap round to
        // a valid one; the largest step, 0x10FFFF * 16 + 15, still fits in 32 bits.
        v = v > 0x10FFFF ? v : v * (hex ? 16 : 10) + dv;
        ++k;
      }
      // Tested before the case without digits, so that "&#" at the very end is unfinished rather
      // than text.
      if (k == s.size()) {
        unfinished = true;  // more digits, or the first, may follow
        out.append(s.substr(amp));
        break;
      }
      if (k == digits) {  // "&#" or "&#x" followed by no digit is text
        out.push_back('&');
        i = j;
        continue;
      }
      util::appendUtf8(out, numericRefValue(v));
      i = s[k] == ';' ? k + 1 : k;
      continue;
    }
    std::size_t e = j;
    while (e < s.size() && e - j <= kLongestCharRef && (isAsciiLetter(s[e]) || isAsciiDigit(s[e])))
      ++e;
    const std::string_view run = s.substr(j, e - j);
    if (e == s.size() && charRefStartsWith(run)) {
      unfinished = true;
      out.append(s.substr(amp));
      break;
    }
    const CharRef* ref = nullptr;
    std::size_t len = 0;
    if (e < s.size() && s[e] == ';') ref = findCharRef(s.substr(j, e - j + 1)), len = e - j + 1;
    // Without a match that includes the ';', shorter and shorter starts of the run are tried. In
    // "&amp-" the whole run "amp" matches and gives '&'; in "&ampx-" the match is followed by 'x',
    // so the test below turns it back into text.
    for (std::size_t l = run.size(); !ref && l > 0; --l)
      if ((ref = findCharRef(run.substr(0, l)))) len = l;
    if (ref && !ref->name.ends_with(';')) {
      // A legacy name in an attribute value stays text before '=' or a letter or digit.
      const char next = j + len < s.size() ? s[j + len] : '\0';
      if (next == '=' || isAsciiLetter(next) || isAsciiDigit(next)) ref = nullptr;
    }
    if (!ref) {
      out.push_back('&');
      i = j;
      continue;
    }
    out.append(ref->value);
    i = j + len;
  }
  return out;
}

}  // namespace tmpl::detail
