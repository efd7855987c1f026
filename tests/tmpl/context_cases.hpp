#pragma once

// Tables of template texts and the context each leaves, for the tests of the context machine
// and of the script, style, URL and character-reference readers behind it.

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "tmpl/html_context.hpp"

namespace tmpl::test {

struct ContextCase {
  const char* what;
  std::string_view text;
  const char* context;  // Context::name() after the text, from element text
};

// Follows each text from element text and expects the context it ends in.
inline void expectContexts(std::span<const ContextCase> cases) {
  for (const auto& c : cases) {
    const ContextStep step = followText(Context{}, c.text);
    EXPECT_EQ(step.context.name(), c.context) << c.what << ": " << c.text;
  }
}

}  // namespace tmpl::test
