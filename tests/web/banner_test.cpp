/*
 * Checks the start-up banner and the started line as plain text, once with the colour flag off and
 * once with it on.
 */
#include "web/banner.hpp"

#include <gtest/gtest.h>

#include <string>

namespace web {
namespace {

TEST(Banner, PlainWhenNotATerminal) {
  std::string b = bannerText(false);
  EXPECT_EQ(b.find('\x1b'), std::string::npos);
  // Stops the test here if the banner is empty, because front() and back() on an empty string are
  // undefined.
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.front(), '\n');
  EXPECT_EQ(b.back(), '\n');
  // The version closes the last drawn line; the address stands on a line of its own.
  const std::string version(kFrameworkVersion), website(kFrameworkWebsite);
  EXPECT_NE(b.find(" " + version + "\n"), std::string::npos);
  EXPECT_NE(b.find("\n" + website + "\n"), std::string::npos);
  EXPECT_EQ(startedLine("[::]:1337", false), "\xE2\x87\xA8 http server started on [::]:1337\n");
}

TEST(Banner, OnlyVersionAndAddressColoured) {
  std::string b = bannerText(true);
  const std::string version(kFrameworkVersion), website(kFrameworkWebsite);
  EXPECT_NE(b.find(" \x1b[31m" + version + "\x1b[0m\n"), std::string::npos);
  EXPECT_NE(b.find("\n\x1b[34m" + website + "\x1b[0m\n"), std::string::npos);
  // Two coloured pieces, each with a start and a reset sequence, make four escapes; a fifth would
  // mean that something else is coloured too.
  std::size_t escapes = 0;
  for (char ch : b) escapes += ch == '\x1b';
  EXPECT_EQ(escapes, 4u);
  EXPECT_EQ(startedLine("0.0.0.0:1337", true),
            "\xE2\x87\xA8 http server started on \x1b[32m0.0.0.0:1337\x1b[0m\n");
}

}  // namespace
}  // namespace web
