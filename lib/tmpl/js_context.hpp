#pragma once

// How script text moves the context of the escaping analysis: its strings, template
// literals, regular expressions and comments, what a '/' means next, and the brackets open.

#include <string_view>

#include "tmpl/html_context.hpp"

namespace tmpl::detail {

// True for the states inside script.
bool isScriptState(State s);

// Follows script text (already free of the HTML around it: the content of a script element,
// or the decoded value of an event-handler attribute) from a script state.
//
// What a '/' means depends on the token before it: after ')' it is a regular expression
// when the parenthesis closes the head of if, while, for or with, else a division; after
// '}' it is one after a block and a division after an object literal, which this reading
// does not tell apart, so a '/' there is undecided. The open brackets are kept in the
// context (a bounded stack) for that, and so that the '}' ending a substitution of a
// template literal goes back into the literal.
Context followScript(Context c, std::string_view s);

}  // namespace tmpl::detail
