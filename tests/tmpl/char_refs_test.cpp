/*
 * Checks which context an attribute value is in after text with character references, by following
 * each text from element text and comparing the context's name. The name shows what a reference
 * was decoded to: one that gives a quote opens a string, while one that stays text or gives
 * another character leaves the script outside a string.
 */
#include "tmpl/char_refs.hpp"

#include <gtest/gtest.h>

#include "context_cases.hpp"

namespace tmpl {
namespace {

using test::ContextCase;

// Character references in attribute values read as browsers decode them, before the text is
// read as script, style or URL.
constexpr ContextCase kReferenceCases[] = {
    {"event handler with references", "<button onclick=\"f(&#39;", "js-sq-string-dq"},
    {"reference closes the string", "<button onclick=\"f(&quot;a&quot;)", "js-div-next-dq"},
    {"named reference opens a template literal", "<a onclick=\"x = &grave;", "js-template-dq"},
    {"reference without its semicolon", "<a onclick=\"x = &quot ", "js-dq-string-dq"},
    {"reference that needs its semicolon", "<a onclick=\"x = &grave ", "js-div-next-dq"},
    {"referenced question mark starts the query", "<a href=\"/x&quest;", "url-query-dq"},
    {"unfinished reference in handler", "<a onclick=\"x='&#3", "error"},
    {"upper-case legacy name", "<a onclick=\"f(&QUOT;", "js-dq-string-dq"},
    {"long name", "<a onclick=\"x = &DiacriticalGrave;", "js-template-dq"},
    {"numeric without semicolon", "<a onclick=\"x = &#34x", "js-dq-string-dq"},
    {"hex with capital X, no semicolon", "<a onclick=\"x = &#X27 ", "js-sq-string-dq"},
    {"legacy name before a letter stays text", "<a onclick=\"x = &quotx", "js-div-next-dq"},
    {"legacy name before '=' stays text", "<a onclick=\"x = &quot=", "js-regexp-next-dq"},
    {"name that needs its semicolon", "<a onclick=\"x = &apos ", "js-div-next-dq"},
    {"longest match", "<a onclick=\"x = &notin;", "js-div-next-dq"},
    {"legacy prefix of a longer word", "<a onclick=\"x = &notit;", "js-regexp-next-dq"},
    {"zero is the replacement character", "<a onclick=\"x = &#0;", "js-div-next-dq"},
    {"too large is the replacement character", "<a onclick=\"x = &#x110000;", "js-div-next-dq"},
    {"windows-1252 range", "<a onclick=\"x = &#x93;", "js-div-next-dq"},
    {"ampersand without a name", "<a onclick=\"x = a &&b ", "js-div-next-dq"},
    {"style attribute", "<p style=\"font-family: &quot;", "css-dq-string-dq"},
    {"referenced colon writes a scheme", "<a href=\"javascript&colon;", "url-script-url-dq"},
    {"control before a URL", "<a href=\"&#1;", "url-start-dq"},
    {"tab reference before a URL", "<a href=\"&Tab;&NewLine;", "url-start-dq"},
    {"unfinished reference", "<a onclick=\"f(&", "error"},
    {"unfinished legacy name", "<a onclick=\"f(&quot", "error"},
    {"unfinished numeric", "<a onclick=\"f(&#x3", "error"},
    {"unfinished numeric start", "<a onclick=\"f(&#", "error"},
    {"unfinished long name", "<a onclick=\"f(&DiacriticalGr", "error"},
    {"unfinished at a URL start", "<a href=\"&", "error"},
    {"ampersand in a query", "<a href=\"/x?a=1&", "url-query-dq"},
    {"no name starts so", "<a onclick=\"f(&qqq", "js-div-next-dq"},
};

// Three rules explain the less obvious rows. A name such as "&quot" works without its semicolon,
// but not before a letter or '=', so "&quot " opens a string and "&quotx" does not. The longest
// name wins: "&notin;" is one character, while "&notit;" stays text and its ';' ends a statement,
// after which a slash would start a regular expression. And a text that stops inside a possible
// reference is an error, since "&#3" could still become "&#34;"; in the query row the '&' is
// accepted.
TEST(DecodeAttrReferences, AsBrowsersDecodeThem) { test::expectContexts(kReferenceCases); }

}  // namespace
}  // namespace tmpl
