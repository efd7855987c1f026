/*
 * Checks parseRange, which turns a Range header and a file size into a kind and a list of byte
 * ranges. The tables go through one helper that compares both parts, so a row whose kind carries
 * no ranges also proves that the list is empty. They cover ordinary requests, syntax, sums near
 * the integer limit and the empty file.
 */
#include "web/range.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace web {
namespace {

using Kind = RangeRequest::Kind;

// Each expected range is a start and a length, not a first and last byte: "bytes=7-100" on ten
// bytes is {7, 3}.
struct Case {
  const char* name;
  const char* header;
  std::int64_t size;
  Kind kind;
  std::vector<ByteRange> ranges;
};

// The trace adds the row's name to a failure; without it the rows would all fail at the same
// source lines.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  RangeRequest r = parseRange(c.header, c.size);
  EXPECT_EQ(r.kind, c.kind) << "header: " << c.header;
  EXPECT_EQ(r.ranges, c.ranges) << "header: " << c.header;
}

// Ranges are clipped to the file before they are added up. "bytes=0-,0-" asks for 20 of 10 bytes,
// so the whole file is the answer instead.
TEST(ParseRange, TenByteFile) {
  const Case cases[] = {
      {"first byte", "bytes=0-0", 10, Kind::kRanges, {{0, 1}}},
      {"suffix", "bytes=-3", 10, Kind::kRanges, {{7, 3}}},
      {"open end", "bytes=5-", 10, Kind::kRanges, {{5, 5}}},
      {"last past end", "bytes=7-100", 10, Kind::kRanges, {{7, 3}}},
      {"start at end", "bytes=10-", 10, Kind::kNoOverlap, {}},
      {"empty suffix", "bytes=-0", 10, Kind::kNoOverlap, {}},
      {"last before first", "bytes=3-1", 10, Kind::kInvalid, {}},
      {"other unit", "items=0-1", 10, Kind::kInvalid, {}},
      {"two ranges in order", "bytes=4-5,0-1", 10, Kind::kRanges, {{4, 2}, {0, 2}}},
      {"sum beyond size", "bytes=0-,0-", 10, Kind::kWholeFile, {}},
      {"suffix larger than file", "bytes=-20", 10, Kind::kRanges, {{0, 10}}},
      {"whole file exactly", "bytes=0-9", 10, Kind::kRanges, {{0, 10}}},
  };
  for (const Case& c : cases) check(c);
}

// A piece that starts at or past the end is dropped before its last position is read, so
// "bytes=10-x" is no overlap while "bytes=1-x" is invalid. A malformed piece spoils the whole
// header even after a good one, and a sum equal to the size still counts as ranges.
TEST(ParseRange, Syntax) {
  const Case cases[] = {
      {"nothing asked", "bytes=", 10, Kind::kWholeFile, {}},
      {"only commas and space", "bytes= , ,\t", 10, Kind::kWholeFile, {}},
      {"unit case matters", "Bytes=0-1", 10, Kind::kInvalid, {}},
      {"space before unit", " bytes=0-1", 10, Kind::kInvalid, {}},
      {"space around pieces", "bytes= 1 - 2 ,\r\n 4-4 ", 10, Kind::kRanges, {{1, 2}, {4, 1}}},
      {"plus sign", "bytes=+1-+2", 10, Kind::kRanges, {{1, 2}}},
      {"leading zeros", "bytes=0001-0002", 10, Kind::kRanges, {{1, 2}}},
      {"no dash", "bytes=5", 10, Kind::kInvalid, {}},
      {"bare dash", "bytes=-", 10, Kind::kInvalid, {}},
      {"minus sign", "bytes=-1-2", 10, Kind::kInvalid, {}},
      {"letters", "bytes=a-b", 10, Kind::kInvalid, {}},
      {"bad last", "bytes=1-x", 10, Kind::kInvalid, {}},
      {"too large first", "bytes=99999999999999999999-", 10, Kind::kInvalid, {}},
      {"max int64 first", "bytes=9223372036854775807-", 10, Kind::kNoOverlap, {}},
      {"dropped piece not read further", "bytes=10-x", 10, Kind::kNoOverlap, {}},
      {"invalid after good", "bytes=0-1,x", 10, Kind::kInvalid, {}},
      {"dropped next to kept", "bytes=20-30,2-3", 10, Kind::kRanges, {{2, 2}}},
      {"repeated ranges kept", "bytes=1-1,1-1", 10, Kind::kRanges, {{1, 1}, {1, 1}}},
      {"sum equal to size", "bytes=0-4,5-9", 10, Kind::kRanges, {{0, 5}, {5, 5}}},
      {"huge suffix", "bytes=-9223372036854775807", 10, Kind::kRanges, {{0, 10}}},
  };
  for (const Case& c : cases) check(c);
}

// Ranges that add up past the largest size must not wrap the sum into a small one.
TEST(ParseRange, LargestFile) {
  constexpr std::int64_t kMax = INT64_MAX;
  // Wrapped to 64 bits, the two whole files would add up to -2, and the three pieces of kMax - 1
  // bytes to kMax - 5. The latter is positive and below the size, so looking at the sign of the
  // final sum would not catch it.
  const Case cases[] = {
      {"two whole files", "bytes=0-,0-", kMax, Kind::kWholeFile, {}},
      {"three large pieces", "bytes=1-,1-,1-", kMax, Kind::kWholeFile, {}},
      {"sum equal to size", "bytes=0-0,1-", kMax, Kind::kRanges, {{0, 1}, {1, kMax - 1}}},
  };
  for (const Case& c : cases) check(c);
}

// With no bytes to select, a well-formed range gives the whole file, not the no-overlap result
// that "bytes=10-" gets on ten bytes. Syntax errors are still reported as invalid.
TEST(ParseRange, EmptyFile) {
  const Case cases[] = {
      {"open start", "bytes=0-", 0, Kind::kWholeFile, {}},
      {"suffix", "bytes=-5", 0, Kind::kWholeFile, {}},
      {"still malformed", "bytes=x", 0, Kind::kInvalid, {}},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace web
