#pragma once

// How style sheet text moves the context of the escaping analysis: its strings, comments
// and url(...) values.

#include <string_view>

#include "tmpl/html_context.hpp"

namespace tmpl::detail {

// True for the states inside a style sheet.
bool isCssState(State s);

// Follows style sheet text (already free of the HTML around it) from a CSS state, where that
// text stands in a style element or a style attribute.
Context followStyle(Context c, std::string_view s);

}  // namespace tmpl::detail
