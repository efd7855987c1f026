#pragma once

// The escaper chains of the contextual escaping: the analysis stores on each printing action
// the steps its context needs, and execution runs the value through them. The steps are the
// escapers and filters of escapers.hpp.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tmpl {

class Value;

// The steps that the analysis stores on an action (ActionNode::escapers). A chain is
// applied first to last: the first step receives the value, each later one the text the
// step before it produced.
enum class EscaperId : std::uint8_t {
  kHtmlText,          // escapeHtmlText
  kHtmlAttr,          // escapeHtmlAttr
  kHtmlAttrUnquoted,  // escapeHtmlAttrUnquoted
  kHtmlAttrName,      // filterHtmlAttrName
  kUrlScheme,         // filterUrlScheme
  kUrlNormalize,      // normalizeUrl
  kUrlPart,           // escapeUrlPart
  kJsValue,           // escapeJsValue
  kJsString,          // escapeJsString
  kJsRegexp,          // escapeJsRegexp
  kCssValue,          // filterCssValue
  kCssString,         // escapeCssString
  kElide,             // prints nothing: a value inside a comment that the output drops
  // escapeHtmlAttr after a '"': a value that begins an unquoted attribute value opens the
  // quotes that the engine writes around that value.
  kHtmlAttrOpenQuote,
};

// Appends the escaped form of `v` to `out`: v passes through `chain`. An empty chain prints
// the value plainly; a step that names no escaper prints nothing.
void applyEscapers(std::string& out, std::span<const EscaperId> chain, const Value& v);

}  // namespace tmpl
