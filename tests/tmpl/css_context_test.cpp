#include "tmpl/css_context.hpp"

#include <gtest/gtest.h>

#include "context_cases.hpp"

namespace tmpl {
namespace {

using test::ContextCase;

// Style sheet text in a style element: strings, comments and url(...).
constexpr ContextCase kStyleCases[] = {
    {"style string", "<style>p { font-family: \"", "css-dq-string-style"},
    {"style comment", "<style>/* ", "css-comment-style"},
    {"style url", "<style>p { background: url(", "css-url-start-style"},
    {"style url quoted", "<style>p { background: url( \"/img/", "css-dq-url-path-style"},
    {"style url closed", "<style>p { background: url(/a.png) ", "css-style"},
};

TEST(FollowStyle, ContextAfterStyleText) { test::expectContexts(kStyleCases); }

}  // namespace
}  // namespace tmpl
