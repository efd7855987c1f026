#pragma once

// The HTML context machine of the escaping analysis: where in the produced page a place of
// the template stands (element text, a tag, an attribute value, a URL, a script, a style
// sheet, a comment), and how a run of template text moves it.

#include <cstdint>
#include <string>
#include <string_view>

namespace tmpl {

enum class State : std::uint8_t {
  kText,            // element text
  kRcdata,          // the text of a title or textarea element
  kTagName,         // inside a tag name (or right after "<", where a name may begin)
  kTag,             // inside a tag, where an attribute name may begin
  kAttrName,        // inside an attribute name
  kAttrNameEnd,     // right after a value printed as an attribute name: the name must end
  kAfterAttrName,   // after an attribute name, before "=" or the next attribute
  kBeforeValue,     // after "=", before the value
  kAttr,            // an attribute value of no special kind
  kUrl,             // a URL attribute value
  kJs,              // script where an expression or statement may stand
  kJsDqString,      // "..." in script
  kJsSqString,      // '...' in script
  kJsRegexp,        // /.../ in script
  kJsRegexpClass,   // [...] inside a regular-expression literal
  kJsLineComment,   // // ...
  kJsBlockComment,  // /* ... */
  kJsTemplate,      // `...`: nested code may stand in it, so values there are refused
  kCss,             // style sheet text
  kCssDqString,     // "..." in a style sheet
  kCssSqString,     // '...' in a style sheet
  kCssUrl,          // url( ... ) without quotes
  kCssDqUrl,        // url("...")
  kCssSqUrl,        // url('...')
  kCssComment,      // /* ... */ in a style sheet
  kHtmlComment,     // <!-- ... -->: dropped from the output
  kMarkup,          // <!DOCTYPE ...>, <?...> and other declarations
  kError,           // no context can be decided any more; Context::why says why
};

// How the attribute value being read ends. kEngineQuoted: an unquoted value that a template
// action begins, which the engine writes in double quotes (it opens them before the first
// value and closes them where the unquoted value ends), so that a value that prints
// nothing cannot leave the text after it to be read as the value.
enum class Delim : std::uint8_t { kNone, kDoubleQuote, kSingleQuote, kUnquoted, kEngineQuoted };

// Where in a URL: at its start (a scheme may still come), in the path, query or fragment.
enum class UrlPart : std::uint8_t {
  kNone,
  kStart,  // nothing yet but what browsers drop before a URL
  kPath,
  kQuery,
  kFragment,
  kScheme,  // still at the start, after characters (or values) that may begin a scheme
  kUnsafe,  // the text wrote the scheme javascript:, vbscript: or data:
};

// What a "/" means next in script: the start of a regular expression, a division, or
// either (after branches that disagree).
enum class JsSlash : std::uint8_t { kRegexp, kDiv, kUnknown };

// Elements whose content is not ordinary element text, and (while their start tag is read)
// elements whose start tag changes how what follows is read.
enum class Element : std::uint8_t {
  kNone,
  kScript,
  kStyle,
  kTextarea,
  kTitle,
  kXmp,  // raw text up to its end tag, as are the four after it
  kIframe,
  kNoembed,
  kNoframes,
  kNoscript,
  kPlaintext,    // raw text to the end of the document
  kSvg,          // opens foreign content
  kMath,         // opens foreign content
  kBreakout,     // in foreign content, an HTML element that ends it
  kFont,         // in foreign content: ends it when it has a color, face or size attribute
  kIntegration,  // in foreign content, an element whose content is read as HTML
  kAnimation,    // animate, set, animateMotion, animateTransform
};

// What an attribute's value holds, from its name. kRefused: an attribute where no value may
// stand (an SVG animation attribute that can set a link).
enum class AttrKind : std::uint8_t { kNone, kNormal, kUrl, kScript, kStyle, kHtml, kRefused };

// Foreign content (inside svg or math), where the HTML-only rules of raw text do not apply.
// The elements open there are kept (by name) so that an end tag is read as the parser
// reads it: it closes the innermost open element of its name, and one that closes none is
// handed to the HTML rules, which may end the foreign content.
inline constexpr int kMaxForeignOpen = 12;
struct Foreign {
  std::uint8_t size = 0;  // elements open in foreign content, the svg or math that began it first
  std::uint8_t open[kMaxForeignOpen] = {};  // their names (detail::foreignNameId values)
  // Integration: inside an HTML integration point (svg foreignObject, desc or title; math
  // mi, mo, mn, ms or mtext; the innermost open element), whose content is read as HTML.
  bool integration = false;
  std::uint8_t pending = 0;  // in a start tag: the name of the element it opens

  bool operator==(const Foreign&) const = default;

  bool active() const { return size != 0; }
  // Inside an svg or math script or style element: markup to the parser, but still run.
  bool raw() const;
  // The svg and math elements open.
  int depth() const;
};

// What the script text before the current place ended in, beyond the meaning of a '/'
// (bits of Context::jsFlags).
inline constexpr std::uint8_t kJsWordOpen = 1;  // a word that the next text could continue
inline constexpr std::uint8_t kJsHead = 2;      // the word if, while, for or with
inline constexpr std::uint8_t kJsAfterDot = 4;  // a '.': the next word is a property name

// The brackets open in script, two bits each in Context::jsStack (innermost lowest).
enum class JsBracket : std::uint8_t {
  kParen,         // (
  kHeadParen,     // ( after if, while, for or with: a regular expression may follow its ')'
  kBrace,         // {
  kSubstitution,  // ${ in a template literal: its '}' goes back to the literal
};
inline constexpr int kJsStackSlots = 16;

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;
  UrlPart url = UrlPart::kNone;
  JsSlash slash = JsSlash::kRegexp;
  Element element = Element::kNone;
  AttrKind attr = AttrKind::kNone;
  std::uint8_t jsFlags = 0;
  std::uint8_t jsDepth = 0;   // brackets open in script (those past kJsStackSlots unknown)
  std::uint32_t jsStack = 0;  // their kinds, JsBracket values
  bool tagSlash = false;      // in a tag, right after a '/' (a '>' then self-closes it)
  Foreign foreign;
  const char* why = nullptr;  // for State::kError: a static description

  bool operator==(const Context&) const = default;

  // True inside a template literal or one of its substitutions.
  bool inJsTemplate() const;

  // A short name made of letters, digits and '-' ("text", "url-start-dq", "js-div-script"):
  // for error messages and the names of prepared copies. It leaves out what the script
  // before it left open (brackets, a word).
  std::string name() const;

  // The name with everything that tells contexts apart: equal keys, equal contexts.
  std::string key() const;
};

// The context after a run of template text, and the text to emit in its place (the same
// text with HTML comments of element text removed).
struct ContextStep {
  Context context;
  std::string text;
};

// Follows `text` from context `c`. Never fails: a run that leaves no decidable context
// ends in State::kError.
ContextStep followText(Context c, std::string_view text);

// The context of an unquoted attribute value that a template action starts, from
// State::kBeforeValue (right after "="): the engine quotes it (Delim::kEngineQuoted).
Context startUnquotedValue(Context c);

// The element a start tag of this name opens (ASCII case-insensitive).
Element elementOf(std::string_view tagName);

// The kind of an attribute by its name (ASCII case-insensitive). A namespace prefix is
// looked through ("xlink:href" is a URL); "xmlns" and "xmlns:..." hold URLs.
AttrKind attrKindOf(std::string_view attrName);

namespace detail {

// The context where none can be decided any more, for the reason `why` (a static text).
Context errorContext(const char* why);

}  // namespace detail

}  // namespace tmpl
