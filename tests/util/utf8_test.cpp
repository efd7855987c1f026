/*
 * Checks the decoding of one UTF-8 sequence at a given offset and the encoding of one code point.
 * A table covers the borders of each length and malformed forms such as overlong, surrogate, cut
 * off or wrongly continued bytes. After that, code points are encoded and decoded again, so that a
 * mistake in either direction shows.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(Utf8Sequence, Table) {
  struct Case {
    const char* name;
    // A view keeps an embedded NUL only if its length is known, hence the sv suffix on the NUL
    // row; from a plain pointer it would be empty.
    std::string_view bytes;
    // Decoding starts here, not at the front: in "a\xc3\xa9z" offset 1 gives the two bytes of
    // U+00E9, while offset 1 of "\xc3\xa9" hits a continuation byte and gives 0.
    std::size_t at;
    std::size_t length;  // 0: no well-formed sequence there
    char32_t cp;
  };
  using namespace std::literals;
  const Case cases[] = {
      {"ASCII", "A", 0, 1, U'A'},
      {"NUL is a character", "\0"sv, 0, 1, 0},
      {"DEL", "\x7f", 0, 1, 0x7F},
      {"stray continuation", "\x80", 0, 0, 0},
      {"last continuation byte", "\xbf", 0, 0, 0},
      {"overlong two bytes from C0", "\xc0\x80", 0, 0, 0},
      {"overlong two bytes from C1", "\xc1\xbf", 0, 0, 0},
      {"lowest two bytes", "\xc2\x80", 0, 2, 0x80},
      {"highest two bytes", "\xdf\xbf", 0, 2, 0x7FF},
      {"overlong three bytes", "\xe0\x9f\xbf", 0, 0, 0},
      {"lowest three bytes", "\xe0\xa0\x80", 0, 3, 0x800},
      {"euro sign", "\xe2\x82\xac", 0, 3, 0x20AC},
      {"last before the surrogates", "\xed\x9f\xbf", 0, 3, 0xD7FF},
      {"first surrogate", "\xed\xa0\x80", 0, 0, 0},
      {"last surrogate", "\xed\xbf\xbf", 0, 0, 0},
      {"first after the surrogates", "\xee\x80\x80", 0, 3, 0xE000},
      {"noncharacter U+FFFE is a code point", "\xef\xbf\xbe", 0, 3, 0xFFFE},
      {"highest three bytes", "\xef\xbf\xbf", 0, 3, 0xFFFF},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", 0, 0, 0},
      {"lowest four bytes", "\xf0\x90\x80\x80", 0, 4, 0x10000},
      {"emoji", "\xf0\x9f\x98\x80", 0, 4, 0x1F600},
      {"highest code point", "\xf4\x8f\xbf\xbf", 0, 4, 0x10FFFF},
      {"above the highest code point", "\xf4\x90\x80\x80", 0, 0, 0},
      {"lead byte F5", "\xf5\x80\x80\x80", 0, 0, 0},
      {"five-byte lead", "\xf8\x88\x80\x80\x80", 0, 0, 0},
      {"FF", "\xff", 0, 0, 0},
      {"two bytes cut at the end", "\xc3", 0, 0, 0},
      {"three bytes cut at the end", "\xe2\x82", 0, 0, 0},
      {"four bytes cut at the end", "\xf0\x9f\x98", 0, 0, 0},
      {"cut at the end behind other text", "ab\xe2\x82", 2, 0, 0},
      {"ASCII where a continuation should be", "\xc3\x41", 0, 0, 0},
      {"lead where a continuation should be", "\xc3\xc3\xa9", 0, 0, 0},
      {"bad second of three", "\xe2\x28\xa1", 0, 0, 0},
      {"bad third of three", "\xe2\x82\x28", 0, 0, 0},
      {"bad fourth of four", "\xf0\x9f\x98\x41", 0, 0, 0},
      {"inside text, bytes after it left alone", "a\xc3\xa9z", 1, 2, 0xE9},
      {"in the middle of a sequence", "\xc3\xa9", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char32_t cp = 0;
    const std::size_t length = util::utf8Sequence(c.bytes, c.at, cp);
    EXPECT_EQ(length, c.length);
    // The code point is compared only for well-formed rows; what cp holds after a length of 0 is
    // left open.
    if (c.length != 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
}

// Every code point reads back from its encoding, with the length that its range gives; a value
// that is no code point is encoded as U+FFFD.
TEST(Utf8Sequence, EveryCodePointRoundTrips) {
  // Ends the loop after five failures, so that a broken codec does not report over a million
  // lines.
  std::size_t failures = 0;
  for (char32_t v = 0; v <= 0x10FFFF && failures < 5; ++v) {
    // Surrogates have no UTF-8 form and could not read back; the loop below covers them.
    if (v >= 0xD800 && v <= 0xDFFF) continue;
    std::string bytes;
    util::appendUtf8(bytes, v);
    // For example U+20AC is not below 0x800 but is below 0x10000, so three bytes are expected.
    const std::size_t want = v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
    char32_t cp = 0;
    const std::size_t got = util::utf8Sequence(bytes, 0, cp);
    if (bytes.size() != want || got != want || cp != v) {
      ++failures;
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(v);
    }
  }
  // Both ends of the surrogate range, the first value past the highest code point, and the largest
  // 32-bit value.
  for (char32_t v :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string bytes;
    util::appendUtf8(bytes, v);
    EXPECT_EQ(bytes, "\xef\xbf\xbd") << std::hex << static_cast<unsigned long>(v);
  }
}

}  // namespace
