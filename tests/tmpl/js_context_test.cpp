/*
 * Lists script sources that stop part way, each with the context name expected at that point, and
 * hands the table to the shared helper. What a '/' would mean next depends on what stands before
 * it: after a name, f(x) or a closed regexp it divides, after return or an operator it opens a
 * regexp. The slash in /[/ sits inside a character class, so only the last slash of /[/]a/ closes
 * the regexp.
 */
#include "tmpl/js_context.hpp"

#include <gtest/gtest.h>

#include "context_cases.hpp"

namespace tmpl {
namespace {

using test::ContextCase;

// Script text in a script element: what a '/' means next, strings, regular expressions,
// comments and template literals.
constexpr ContextCase kScriptCases[] = {
    {"script after identifier", "<script>var x = a", "js-div-next-script"},
    {"script after keyword", "<script>return", "js-regexp-next-script"},
    {"script after close paren", "<script>f(x)", "js-div-next-script"},
    {"script after operator", "<script>x = ", "js-regexp-next-script"},
    {"script double string", "<script>x = \"a", "js-dq-string-script"},
    {"script escaped quote", "<script>x = \"a\\\"", "js-dq-string-script"},
    {"script regexp", "<script>x = /a", "js-regexp-script"},
    {"script regexp class", "<script>x = /[/", "js-regexp-class-script"},
    {"script regexp closed", "<script>x = /[/]a/", "js-div-next-script"},
    {"script division", "<script>x = a / ", "js-regexp-next-script"},
    {"script line comment", "<script>// note ", "js-line-comment-script"},
    {"script line comment ended", "<script>// note\n", "js-regexp-next-script"},
    {"script block comment", "<script>/* note ", "js-block-comment-script"},
    {"script template literal", "<script>x = `a", "js-template-script"},
};

TEST(FollowScript, ContextAfterScriptText) { test::expectContexts(kScriptCases); }

}  // namespace
}  // namespace tmpl
