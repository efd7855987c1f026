/*
 * Checks that a header sent on several lines is joined into one comma-separated list, in the order
 * of the lines.
 */
#include "web/field_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace web {
namespace {

TEST(FieldList, JoinsEveryLineOfTheName) {
  struct Case {
    const char* what;
    // A vector of pairs, since a map would lose repeated names and their order.
    std::vector<std::pair<std::string, std::string>> lines;
    const char* want;
  } cases[] = {
      {"no line", {{"Other", "x"}}, ""},
      {"one line as it is", {{"If-None-Match", "\"a\" ,  *"}}, "\"a\" ,  *"},
      {"two lines in order",
       {{"If-None-Match", "\"a\""}, {"Other", "x"}, {"if-none-match", "*"}},
       "\"a\", *"},
      {"empty lines add nothing",
       {{"If-None-Match", ""}, {"If-None-Match", "\"a\""}, {"If-None-Match", ""}},
       "\"a\""},
      {"only empty lines", {{"If-None-Match", ""}, {"If-None-Match", ""}}, ""},
  };
  for (const Case& c : cases) {
    http::Headers h;
    for (const auto& [name, value] : c.lines) h.add(name, value);
    // The lookup ignores case, so the line added in small letters is found as well.
    EXPECT_EQ(fieldList(h, "If-None-Match"), c.want) << c.what;
  }
}

}  // namespace
}  // namespace web
