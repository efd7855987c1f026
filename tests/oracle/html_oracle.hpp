#pragma once

// An injection oracle for rendered HTML, independent of the template engine: its own HTML
// tokenizer (with the tree builder's raw-text and foreign-content switches), character
// reference decoder, JavaScript and CSS tokenizers and URL scheme check. Two renders of one
// template, one with benign words and one with hostile values, must have the same structure:
// a value may fill a text, an attribute value, a string or a regular expression, but never
// add or remove a tag, an attribute, a script token or a dangerous URL scheme.

#include <string>
#include <string_view>
#include <vector>

namespace oracle {

enum class Ns { kHtml, kSvg, kMath };

struct HtmlAttr {
  std::string name;   // lower-cased as the tokenizer does
  std::string value;  // character references decoded
};

enum class HtmlKind { kStartTag, kEndTag, kComment, kDoctype, kText };

struct HtmlToken {
  HtmlKind kind = HtmlKind::kText;
  std::string name;  // tags
  std::vector<HtmlAttr> attrs;
  bool selfClosing = false;
  Ns ns = Ns::kHtml;  // of a start tag: the namespace the element is created in
  // Text: the characters (references decoded in data, raw in raw text); comments: the body.
  std::string text;
  // Text inside a raw-text, RCDATA or script element of HTML: that element's name.
  std::string rawParent;
};

// Tokenizes a whole document as a browser would, including the switches the tree builder
// makes (raw text after <script>, <style>, <title> ...; none of that inside svg/math except
// at integration points). Adjacent text is merged. Tags cut off by the end are dropped.
std::vector<HtmlToken> tokenizeHtml(std::string_view doc);

// Decodes character references as the HTML tokenizer does: named ones from the full table
// (legacy forms without ";" included), numeric ones with or without ";" and their
// replacements. In an attribute a legacy reference followed by "=" or an alphanumeric stays.
std::string decodeCharRefs(std::string_view s, bool inAttribute);

enum class JsKind {
  kIdent,
  kPunct,
  kNumber,
  kString,
  kTemplate,
  kRegExp,
  kComment,
  kLineBreak,
  kError
};

struct JsToken {
  JsKind kind;
  std::string text;
};

// Splits a classic script into tokens: strings, template parts, regular expressions (told
// from division by the token before), comments including the HTML-like "<!--" and "-->"
// line comments, and line terminators (LF, CR, U+2028, U+2029) as tokens of their own.
std::vector<JsToken> tokenizeJs(std::string_view src);

// The structural tokens of a style sheet or declaration list: strings, url(...), function
// names, brackets, ";", ":", at-keywords, comments, "<!--"/"-->". Identifiers, numbers,
// white space and other delimiters are left out: a value may print any of those.
// `urls` receives the text of every url(...) and url("...").
std::vector<std::string> cssStructure(std::string_view src, std::vector<std::string>* urls);

// The scheme of a URL attribute's (decoded) value, lower-cased, or "" when it has none:
// leading and trailing C0 controls and spaces stripped, tabs and line breaks removed.
std::string urlScheme(std::string_view value);

// True for the schemes that run script or carry a document: javascript, vbscript, data.
bool dangerousScheme(std::string_view scheme);

// The structure of a render: one line per structural token, and every URL it holds.
struct Structure {
  struct Url {
    std::string where;   // "a@href", "svg:animate@values", "style url()"
    std::string scheme;  // as urlScheme gives it
  };
  std::vector<std::string> lines;
  std::vector<Url> urls;
};

Structure structureOf(std::string_view doc);

// Compares a benign render with a hostile render of the same template. `benignWords` are
// the benign values (distinct plain words); an attribute name that holds one of them came
// from a value, and the hostile render may put any harmless name there instead. Returns ""
// when the hostile render keeps the benign structure, else what differs.
std::string compareRenders(std::string_view benign, std::string_view hostile,
                           const std::vector<std::string>& benignWords);

}  // namespace oracle
