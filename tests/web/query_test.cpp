/*
 * Checks how parsePairs turns form or query text into name and value pairs, comparing the whole
 * list so that order and repeated names count. A malformed piece costs only itself; its neighbours
 * are still returned.
 */
#include "web/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace web {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct PairCase {
  const char* what;
  std::string text;
  Pairs want;
};

// Splitting comes before decoding: in "a%3Db=c%26d" the escaped "=" and "&" end up inside the name
// "a=b" and the value "c&d". A ";" drops its whole piece, so "message=hi&name=bob;x" keeps only
// message.
TEST(ParsePairs, Table) {
  const PairCase cases[] = {
      {"empty text", "", {}},
      {"one pair", "a=b", {{"a", "b"}}},
      {"order kept, name twice", "name=x&m=1&name=y", {{"name", "x"}, {"m", "1"}, {"name", "y"}}},
      {"no equals gives empty value", "pretty", {{"pretty", ""}}},
      {"empty value", "a=", {{"a", ""}}},
      {"empty name", "=v", {{"", "v"}}},
      {"split at first equals", "a=b=c", {{"a", "b=c"}}},
      {"empty pieces skipped", "&&a=1&&", {{"a", "1"}}},
      {"semicolon piece dropped", "message=hi&name=bob;x", {{"message", "hi"}}},
      {"semicolon alone dropped", ";&a=1", {{"a", "1"}}},
      {"plus is blank", "a=b+c&d+e=f", {{"a", "b c"}, {"d e", "f"}}},
      {"percent hex both cases", "a=%41%2b%2B%7e", {{"a", "A++~"}}},
      {"escaped ampersand and equals", "a%3Db=c%26d", {{"a=b", "c&d"}}},
      {"escaped plus stays plus", "a=%2B", {{"a", "+"}}},
      {"nul and high bytes kept", "a=%00%FF", {{"a", std::string("\0\xff", 2)}}},
      {"raw bytes untouched", "a=\xc3\xa9\x80", {{"a", "\xc3\xa9\x80"}}},
      {"bad percent drops piece only", "a=%zz&b=2", {{"b", "2"}}},
      {"percent at end", "b=1&a=%", {{"b", "1"}}},
      {"percent one digit at end", "a=%4&b=1", {{"b", "1"}}},
      {"bad percent in name", "%g1=1&c=3", {{"c", "3"}}},
      {"percent then one hex then other", "a=%4g", {}},
  };
  // The label names the failing row, since raw text may hold unprintable bytes.
  for (const PairCase& c : cases) {
    EXPECT_EQ(parsePairs(c.text), c.want) << c.what;
  }
}

}  // namespace
}  // namespace web
