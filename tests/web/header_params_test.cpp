#include "web/header_params.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace web {
namespace {

TEST(ParseHeaderValue, Table) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::string value;
    std::vector<std::pair<std::string, std::string>> params;
  };
  const Case cases[] = {
      {"plain type", "text/plain", true, "text/plain", {}},
      {"case and blanks",
       "  Multipart/Form-Data ;  Boundary=abc ",
       true,
       "multipart/form-data",
       {{"boundary", "abc"}}},
      {"quoted with escapes and separators",
       "form-data; name=\"a;b=\\\"c\\\\\"",
       true,
       "form-data",
       {{"name", "a;b=\"c\\"}}},
      {"empty quoted value", "form-data; filename=\"\"", true, "form-data", {{"filename", ""}}},
      {"trailing and doubled semicolons", "a/b;; x=1;", true, "a/b", {{"x", "1"}}},
      {"empty", "", false, "", {}},
      {"no value", "; a=1", false, "", {}},
      {"parameter without equals", "a/b; x", false, "", {}},
      {"parameter without value", "a/b; x=", false, "", {}},
      {"unterminated quote", "a/b; x=\"1", false, "", {}},
      {"name given twice", "a/b; x=1; X=2", false, "", {}},
      {"garbage after value", "a/b x", false, "", {}},
  };
  for (const Case& c : cases) {
    std::optional<HeaderValue> got = parseHeaderValue(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->value, c.value) << c.what;
    EXPECT_EQ(got->params, c.params) << c.what;
  }
}

}  // namespace
}  // namespace web
