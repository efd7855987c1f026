/*
 * Checks the hex helpers in both directions: hexValue for every byte, the appending writers
 * against a table, and single digits written and read back.
 */
#include "util/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using util::HexCase;

TEST(HexValue, EveryByte) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Stays -1 for a byte that is no hex digit.
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(util::hexValue(c), want) << "byte " << b;
  }
}

TEST(HexWriters, Table) {
  auto run = [](auto write) {
    // The text starts non-empty, so a writer that replaced its contents instead of appending would
    // lose the "<".
    std::string out = "<";
    write(out);
    return out;
  };
  struct Case {
    const char* name;
    // Filled in while the table is built, so the loop below only compares.
    std::string got;
    const char* want;
  } cases[] = {
      {"byte, lower", run([](std::string& o) { util::appendHexByte(o, 0xAB); }), "<ab"},
      {"byte, upper", run([](std::string& o) { util::appendHexByte(o, 0xAB, HexCase::kUpper); }),
       "<AB"},
      {"byte, leading zero", run([](std::string& o) { util::appendHexByte(o, 0x07); }), "<07"},
      {"four digits of a code point", run([](std::string& o) { util::appendHex(o, 0x2028, 4); }),
       "<2028"},
      {"only the low digits", run([](std::string& o) { util::appendHex(o, 0x12345, 4); }), "<2345"},
      {"eight digits, zeros kept", run([](std::string& o) { util::appendHex(o, 0xBEEF, 8); }),
       "<0000beef"},
      {"all 32 bits, upper",
       run([](std::string& o) { util::appendHex(o, 0xFEDCBA98u, 8, HexCase::kUpper); }),
       "<FEDCBA98"},
  };
  // The digit count fixes the width both ways: 0x12345 with four digits loses its leading 1, and
  // 0xBEEF with eight gains four zeros.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(HexWriters, DigitsReadBack) {
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(util::hexValue(util::hexDigit(static_cast<std::uint32_t>(v))), v);
    EXPECT_EQ(util::hexValue(util::hexDigit(static_cast<std::uint32_t>(v), HexCase::kUpper)), v);
  }
  EXPECT_EQ(util::hexDigit(0x1F), 'f');  // only the low four bits count
}

}  // namespace
