#pragma once

// Escapers and filters of the contextual escaping: each turns a value printed by a template
// into text that cannot change the structure of the page in one context of it.
//
// Every string escaper appends to `out` and allocates nothing beyond what the append needs.
// All of them make invalid UTF-8 inert: an undecodable byte becomes U+FFFD (or, in URLs,
// its percent-encoded form), so that no decoder can merge it with the byte after it.
//
// A filter that refuses a value writes kRefusedMarker in its place: a plain lower-case word
// that is an inert attribute name, CSS keyword, URL path and text everywhere.

#include <string>
#include <string_view>

namespace tmpl {

class Value;

// What a filter writes in place of a value it refuses.
inline constexpr std::string_view kRefusedMarker = "refusedvalue";

// Element text and RCDATA (title, textarea): & < > " ' become character references, NUL
// becomes &#xFFFD;. Stops markup injection ("<script>", "</textarea>").
void escapeHtmlText(std::string& out, std::string_view s);

// A quoted attribute value: the same characters as escapeHtmlText. Stops a value closing
// the quote ("\"><img onerror=...>") or opening markup.
void escapeHtmlAttr(std::string& out, std::string_view s);

// An unquoted attribute value: also white space (tab, LF, FF, CR, space), '=' and '`' become
// character references. Stops a value ending the attribute and starting a new one.
void escapeHtmlAttrUnquoted(std::string& out, std::string_view s);

// A value that stands as an attribute name: passed only when it is a non-empty run of ASCII
// letters, digits and '-' whose value attrKindOf (html_context.hpp) reads as of no special
// kind: no event handler (on...), "style", "srcdoc", nor an attribute that holds a URL
// (xmlns among them); else kRefusedMarker. Stops a value adding script or style through the
// attribute it names, or a link the analysis did not read as one.
void filterHtmlAttrName(std::string& out, std::string_view s);

// The start of a URL: passed unchanged when it has no scheme or the scheme http, https or
// mailto (case-insensitive); else "#" followed by kRefusedMarker. Anything before the first
// ':' that is not one of those schemes counts as a refused scheme (" javascript:",
// "java\tscript:"). Stops "javascript:", "data:text/html,..." and the like.
void filterUrlScheme(std::string& out, std::string_view s);

// A URL or part of one whose reserved characters keep their meaning: every byte that may not
// stand in a URL (controls, space, " < > \ ^ ` { | }, non-ASCII, a '%' that starts no
// %XX) is percent-encoded. Stops a value breaking out of its attribute or url(...).
void normalizeUrl(std::string& out, std::string_view s);

// A value inside the query or fragment of a URL: every byte but ASCII letters, digits and
// - . _ ~ is percent-encoded. Stops a value adding parameters ("&admin=1") or a fragment.
void escapeUrlPart(std::string& out, std::string_view s);

// A value in script (script element, event-handler attribute) where an expression stands:
// text becomes a quoted string (see escapeJsString); integers and booleans their literal
// (a negative number is padded with spaces so that "x-{{.}}" cannot make "--"); nil
// becomes null; lists, maps and records become JSON with the same string escapes. Stops a
// value adding code or closing the script element.
void escapeJsValue(std::string& out, const Value& v);

// A value inside a JS string literal ('...', "..."): \ ' " < > & ` become \u escapes, and so
// do controls (NUL included), U+2028 and U+2029; LF, CR and tab become \n \r \t; '/' becomes
// \/. Stops a value closing the string, ending the line, writing "</script" or "<!--", or
// (holding no bare '/') ending a regular expression that the script text opened.
void escapeJsString(std::string& out, std::string_view s);

// A value inside a JS regular-expression literal: as escapeJsString, and also the regexp
// specials / . * + ? ^ $ [ ] ( ) { } | - get a backslash; an empty value becomes "(?:)" so
// that "/{{.}}/" cannot become a line comment. Stops a value closing or widening the pattern.
void escapeJsRegexp(std::string& out, std::string_view s);

// A value that stands as a CSS value (style element, style attribute): passed only when it
// holds nothing but ASCII letters, digits, '#', '%', '.', '-' and spaces, and neither
// "expression" nor "url" (case-insensitive); else kRefusedMarker. Stops a value adding a
// declaration, a rule, a comment, a url(...) or an expression(...).
void filterCssValue(std::string& out, std::string_view s);

// A value inside a CSS string or url(...): every byte but ASCII letters, digits, space and
// the harmless punctuation - _ . , # % ! becomes a CSS hex escape ("\22 "); NUL and invalid
// UTF-8 become \fffd. Stops a value closing the string or the style element ("</style>").
void escapeCssString(std::string& out, std::string_view s);

// The built-in functions html, js and urlquery, for templates that call them by name.
// html: as escapeHtmlText. js: as escapeJsString. urlquery: form encoding of a query
// component (space becomes '+', other bytes but letters, digits and - . _ ~ become %XX).
void builtinHtml(std::string& out, std::string_view s);
void builtinJs(std::string& out, std::string_view s);
void builtinUrlquery(std::string& out, std::string_view s);

}  // namespace tmpl
