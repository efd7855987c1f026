#include "tmpl/url_context.hpp"

#include <gtest/gtest.h>

#include "context_cases.hpp"

namespace tmpl {
namespace {

using test::ContextCase;

// URL text in a URL attribute: its start (where what browsers drop keeps it), path, query
// and fragment, and a scheme that its text writes.
constexpr ContextCase kUrlCases[] = {
    {"url start", "<a href=\"", "url-start-dq"},
    {"url start after spaces", "<a href=\"  ", "url-start-dq"},
    {"url scheme characters keep the start", "<a href=\"foo", "url-start-dq"},
    {"url path", "<a href=\"/entries/", "url-path-dq"},
    {"url query", "<a href=\"/x?a=", "url-query-dq"},
    {"url fragment", "<a href=\"/x?a=1#top", "url-fragment-dq"},
    {"other scheme moves to the path", "<a href=\"foo:", "url-path-dq"},
    {"raw control before a URL", "<a href=\"\x01\x1f ", "url-start-dq"},
};

TEST(FollowUrl, ContextAfterUrlText) { test::expectContexts(kUrlCases); }

}  // namespace
}  // namespace tmpl
