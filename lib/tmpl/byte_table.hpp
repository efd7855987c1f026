#pragma once

// The byte-table walk that the string escapers share: a table says what each input byte
// becomes, and the walk applies it to a whole text with few branches and one append per
// chunk.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "util/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tmpl::detail {

// What a string escaper writes for each byte: `len` bytes of `rep` (a kept byte is its own
// one-byte replacement), or kDecode for a non-ASCII byte, whose UTF-8 sequence is decoded.
struct ByteTable {
  static constexpr std::uint8_t kDecode = 0xFF;
  // The longest replacement of one input byte; the walk copies this many at every step.
  static constexpr std::size_t kMaxOut = 8;
  std::array<std::uint8_t, 256> len{};
  std::array<std::array<char, kMaxOut>, 256> rep{};
  std::array<bool, 256> keep{};  // the byte stands for itself
};

// The table of an escaper from `ascii(c)`, the replacement of an ASCII byte (empty: keep it).
template <class Ascii>
constexpr ByteTable makeTable(Ascii ascii) {
  ByteTable t;
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      t.len[c] = ByteTable::kDecode;
      continue;
    }
    std::string_view r = ascii(static_cast<unsigned char>(c));
    const char self = static_cast<char>(c);
    t.keep[c] = r.empty();
    if (r.empty()) r = std::string_view(&self, 1);
    t.len[c] = static_cast<std::uint8_t>(r.size());
    for (std::size_t k = 0; k < r.size(); ++k) t.rep[c][k] = r[k];
  }
  return t;
}

// Block scanners find, 16 bytes at a time, the bytes that a table does not keep; mask(p)
// has bit k set when p[k] needs a look. NoBlocks leaves the walk to the table alone.
struct NoBlocks {
  static constexpr bool kEnabled = false;
  static unsigned mask(const unsigned char*) { return 0; }
  static constexpr bool matches(const ByteTable&) { return true; }
};

#if defined(__SSE2__)
// The bytes in Cs and every non-ASCII byte.
template <char... Cs>
struct BlockScan {
  static constexpr bool kEnabled = true;
  static unsigned mask(const unsigned char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = x;  // the high bit marks the non-ASCII bytes
    ((m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(Cs)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  }
  // True when Cs are exactly the ASCII bytes that `t` does not keep.
  static constexpr bool matches(const ByteTable& t) {
    for (int c = 0; c < 0x80; ++c)
      if (((c == static_cast<unsigned char>(Cs)) || ...) == t.keep[c]) return false;
    return true;
  }
};
using HtmlBlocks = BlockScan<'&', '<', '>', '"', '\'', '\0'>;
using HtmlUnquotedBlocks =
    BlockScan<'&', '<', '>', '"', '\'', '\0', '\t', '\n', '\f', '\r', ' ', '=', '`'>;
#else
using HtmlBlocks = NoBlocks;
using HtmlUnquotedBlocks = NoBlocks;
#endif

// The walk shared by the string escapers: `t` says what becomes of each byte, `Blocks` skips
// over runs of bytes it keeps; `wide(cp)` gives the replacement of a decoded non-ASCII code
// point (empty: keep its bytes); `invalid` (at most kMaxOut bytes) replaces each byte that
// is not part of well-formed UTF-8. No input byte gives more than kMaxOut output bytes, so
// a chunk of the input is escaped into a stack buffer sized for its worst case without
// checks, and appended in one piece: every ASCII byte is one table load and one fixed-size
// copy, with no branch on whether it needs escaping.
template <class Blocks, class Wide>
void escapeRuns(std::string& out, std::string_view s, const ByteTable& t, Wide wide,
                std::string_view invalid) {
  constexpr std::size_t kMaxOut = ByteTable::kMaxOut;
  constexpr std::size_t kBlock = 16;
  // A UTF-8 sequence that starts in a chunk may end up to three bytes after it.
  constexpr std::size_t kChunk = 256;
  char buf[(kChunk + 3) * kMaxOut];
  const auto* const in = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // Most values need no escaping at all, or not at their start.
  std::size_t i = 0;
  if constexpr (Blocks::kEnabled)
    while (i + kBlock <= n && Blocks::mask(in + i) == 0) i += kBlock;
  while (i < n && t.keep[in[i]]) ++i;
  out.append(s.data(), i);
  while (i < n) {
    const std::size_t end = std::min(n, i + kChunk);
    char* d = buf;
    // One byte (or UTF-8 sequence) of the input.
    const auto step = [&] {
      const unsigned char c = in[i];
      const std::uint8_t len = t.len[c];
      if (len != ByteTable::kDecode) [[likely]] {
        std::memcpy(d, t.rep[c].data(), kMaxOut);
        d += len;
        ++i;
        return;
      }
      char32_t cp = 0;
      const std::size_t seq = util::utf8Sequence(s, i, cp);
      if (seq == 0) {
        std::memcpy(d, invalid.data(), invalid.size());
        d += invalid.size();
        ++i;
        return;
      }
      const std::string_view r = wide(cp);
      if (r.empty()) {
        std::memcpy(d, in + i, static_cast<std::size_t>(seq));
        d += seq;
      } else {
        std::memcpy(d, r.data(), r.size());
        d += r.size();
      }
      i += seq;
    };
    if constexpr (Blocks::kEnabled) {
      // A clean block is copied whole; in one that is not, every byte takes a step (text
      // that needs escaping tends to need it often).
      while (i + kBlock <= end) {
        if (Blocks::mask(in + i) == 0) {
          std::memcpy(d, in + i, kBlock);
          d += kBlock;
          i += kBlock;
          continue;
        }
        const std::size_t blockEnd = i + kBlock;
        while (i < blockEnd) step();
      }
    }
    while (i < end) step();
    out.append(buf, static_cast<std::size_t>(d - buf));
  }
}

}  // namespace tmpl::detail
