#include "tmpl/html_context.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>

#include "tmpl/char_refs.hpp"
#include "tmpl/chars.hpp"
#include "tmpl/css_context.hpp"
#include "tmpl/js_context.hpp"
#include "tmpl/url_context.hpp"
#include "util/ascii.hpp"
#include "util/hex.hpp"

namespace tmpl {

namespace detail {

Context errorContext(const char* why) {
  Context c;
  c.state = State::kError;
  c.why = why;
  return c;
}

}  // namespace detail

namespace {

using detail::containsIgnoreCase;
using detail::decodeAttrReferences;
using detail::errorContext;
using detail::followScript;
using detail::followStyle;
using detail::followUrl;
using detail::isAsciiLetter;
using detail::isCssState;
using detail::isHtmlSpace;
using detail::isScriptState;
using detail::startsWithIgnoreCase;

// True for the names of attributes whose value is a URL (href, src, action, ..., and any
// name containing "url" or "uri"), compared without regard to ASCII case.
bool isUrlAttrName(std::string_view n) {
  static constexpr std::string_view kUrlAttrs[] = {
      "href",       "src",      "action",   "formaction", "cite",   "poster",   "data",
      "background", "codebase", "longdesc", "usemap",     "icon",   "manifest", "profile",
      "classid",    "archive",  "srcset",   "ping",       "lowsrc", "dynsrc"};
  for (std::string_view a : kUrlAttrs)
    if (util::equalsIgnoreCase(n, a)) return true;
  return containsIgnoreCase(n, "url") || containsIgnoreCase(n, "uri");
}

// Follows the text of an attribute value (between its delimiters) in its value state.
Context attrValueRun(Context c, std::string_view s) {
  if (c.state == State::kAttr) return c;
  bool unfinished = false;
  const std::string decoded = decodeAttrReferences(s, unfinished);
  if (c.state == State::kUrl) {
    c = followUrl(c, decoded);
    // In a query or fragment a value is encoded to letters, digits, "-._~" and "%": a
    // reference it completes cannot move the URL out of them. No value stands in an
    // unsafe URL.
    if (c.url == UrlPart::kQuery || c.url == UrlPart::kFragment || c.url == UrlPart::kUnsafe)
      unfinished = false;
  } else if (isScriptState(c.state)) {
    c = followScript(c, decoded);
  } else if (isCssState(c.state)) {
    c = followStyle(c, decoded);
  }
  if (unfinished && c.state != State::kError)
    return errorContext(
        "an attribute value ends in an unfinished character reference, which what follows "
        "could complete");
  return c;
}

Context valueStart(Context c, Delim d) {
  c.delim = d;
  switch (c.attr) {
    case AttrKind::kUrl:
      c.state = State::kUrl, c.url = UrlPart::kStart;
      break;
    case AttrKind::kScript:
      c.state = State::kJs, c.slash = JsSlash::kRegexp;
      break;
    case AttrKind::kStyle:
      c.state = State::kCss;
      break;
    default:
      c.state = State::kAttr;
      break;
  }
  return c;
}

// A context of element text that keeps what `c` knows of foreign content.
Context fresh(const Context& c) {
  Context f;
  f.foreign = c.foreign;
  return f;
}

Context inTag(const Context& from, Element e) {
  Context c = fresh(from);
  c.state = State::kTag;
  c.element = e;
  return c;
}

bool nameIs(std::string_view name, std::span<const std::string_view> names) {
  for (std::string_view n : names)
    if (util::equalsIgnoreCase(name, n)) return true;
  return false;
}

// Start tags that end foreign content.
constexpr std::string_view kBreakoutNames[] = {
    "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
    "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
    "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
    "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
    "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"};

constexpr std::string_view kAnimationNames[] = {"animate", "set", "animateMotion",
                                                "animateTransform"};

// The names of elements kept open in foreign content: first those of svg and math that
// name no HTML element (an end tag of one that closes nothing open is ignored), then those
// that name one too (an end tag of one that closes nothing open goes to the HTML rules).
constexpr std::string_view kForeignNames[] = {
    "svg", "math", "foreignobject", "desc", "mi", "mo", "mn", "ms", "mtext", "altglyph",
    "altglyphdef", "altglyphitem", "animate", "animatecolor", "animatemotion", "animatetransform",
    "circle", "clippath", "color-profile", "cursor", "defs", "discard", "ellipse", "feblend",
    "fecolormatrix", "fecomponenttransfer", "fecomposite", "feconvolvematrix", "fediffuselighting",
    "fedisplacementmap", "fedistantlight", "fedropshadow", "feflood", "fefunca", "fefuncb",
    "fefuncg", "fefuncr", "fegaussianblur", "feimage", "femerge", "femergenode", "femorphology",
    "feoffset", "fepointlight", "fespecularlighting", "fespotlight", "fetile", "feturbulence",
    "filter", "g", "glyph", "glyphref", "hatch", "hatchpath", "hkern", "line", "lineargradient",
    "marker", "mask", "mesh", "meshgradient", "meshpatch", "meshrow", "metadata", "missing-glyph",
    "mpath", "path", "pattern", "polygon", "polyline", "radialgradient", "rect", "set",
    "solidcolor", "stop", "switch", "symbol", "text", "textpath", "tref", "tspan", "use", "view",
    "vkern", "maction", "annotation", "maligngroup", "malignmark", "menclose", "merror", "mfenced",
    "mfrac", "mglyph", "mlabeledtr", "mlongdiv", "mmultiscripts", "mover", "mpadded", "mphantom",
    "mprescripts", "mroot", "mrow", "mscarries", "mscarry", "msgroup", "msline", "mspace", "msqrt",
    "msrow", "mstack", "mstyle", "msub", "msubsup", "msup", "mtable", "mtd", "mtr", "munder",
    "munderover", "none", "semantics",
    // also HTML names
    "title", "a", "script", "style", "font", "image", "textarea", "xmp", "iframe", "noembed",
    "noframes", "noscript", "plaintext", "video", "audio", "canvas"};
constexpr std::uint8_t kSvgName = 1, kMathName = 2;
constexpr std::uint8_t kUnknownName = 255;

std::uint8_t foreignNameId(std::string_view name) {
  for (std::size_t k = 0; k < std::size(kForeignNames); ++k)
    if (util::equalsIgnoreCase(name, kForeignNames[k])) return static_cast<std::uint8_t>(k + 1);
  return kUnknownName;
}

std::string_view foreignName(std::uint8_t id) {
  return id == kUnknownName || id == 0 ? std::string_view() : kForeignNames[id - 1];
}

// True for a name that may name an HTML element too.
bool isHtmlNamed(std::uint8_t id) {
  static const std::uint8_t kFirstHtmlName = foreignNameId("title");
  return id >= kFirstHtmlName;  // kUnknownName included
}

// The namespace new elements get: that of the innermost open svg or math.
bool inMath(const Foreign& f) {
  for (int k = f.size - 1; k >= 0; --k)
    if (f.open[k] == kSvgName || f.open[k] == kMathName) return f.open[k] == kMathName;
  return false;
}

bool isIntegrationPoint(std::string_view name, bool math) {
  static constexpr std::string_view kSvgPoints[] = {"foreignObject", "desc", "title"};
  static constexpr std::string_view kMathPoints[] = {"mi", "mo", "mn", "ms", "mtext"};
  return math ? nameIs(name, kMathPoints) : nameIs(name, kSvgPoints);
}

// The content after the start tag of `e` (read in context `c`) ends with '>'.
Context elementBody(const Context& c, Element e, bool selfClosing) {
  Context b = fresh(c);
  Foreign& f = b.foreign;
  const std::uint8_t pending = f.pending;
  f.pending = 0;
  b.state = State::kText;
  if (e == Element::kBreakout) {
    f = Foreign{};
    return b;
  }
  if (f.active() || e == Element::kSvg || e == Element::kMath) {
    if (!selfClosing && !f.integration) {
      if (f.size == kMaxForeignOpen)
        return errorContext("elements nested too deeply in svg or math to follow");
      f.open[f.size++] = pending;
      if (e == Element::kIntegration) f.integration = true;
    }
    return b;  // inside an integration point only void elements stand
  }
  switch (e) {
    case Element::kScript:
    case Element::kStyle:
      b.element = e;
      b.state = e == Element::kScript ? State::kJs : State::kCss;
      break;
    case Element::kTextarea:
    case Element::kTitle:
    case Element::kXmp:
    case Element::kIframe:
    case Element::kNoembed:
    case Element::kNoframes:
    case Element::kNoscript:
    case Element::kPlaintext:
      b.element = e;
      b.state = State::kRcdata;
      break;
    default:
      break;
  }
  return b;
}

std::string_view endTagOf(Element e) {
  switch (e) {
    case Element::kScript:
      return "</script";
    case Element::kStyle:
      return "</style";
    case Element::kTextarea:
      return "</textarea";
    case Element::kTitle:
      return "</title";
    case Element::kXmp:
      return "</xmp";
    case Element::kIframe:
      return "</iframe";
    case Element::kNoembed:
      return "</noembed";
    case Element::kNoframes:
      return "</noframes";
    case Element::kNoscript:
      return "</noscript";
    default:
      break;
  }
  return {};
}

// The element a start tag of `name` opens in context `c` (which it may change), or an error.
const char* startTagIn(Context& c, std::string_view name, Element& e) {
  Foreign& f = c.foreign;
  e = Element::kNone;
  if (!f.active()) {
    e = elementOf(name);
    if (e == Element::kSvg || e == Element::kMath)
      f.pending = e == Element::kSvg ? kSvgName : kMathName;
    return nullptr;
  }
  if (f.integration) {
    // What an element left open there does to the end tag of the point (the HTML rules
    // then ignore it) is more than this reading follows: only void elements may stand.
    static constexpr std::string_view kVoid[] = {"area", "base",   "br",    "col",   "embed",
                                                 "hr",   "img",    "image", "input", "link",
                                                 "meta", "source", "track", "wbr"};
    if (!nameIs(name, kVoid))
      return "an element other than a void one (br, img, input, ...) stands in an HTML "
             "integration point of svg or math (foreignObject, desc, title, mi, mo, mn, ms, "
             "mtext)";
    return nullptr;
  }
  if (nameIs(name, kBreakoutNames)) {
    e = Element::kBreakout;
    return nullptr;
  }
  const bool raw = f.raw();
  f.pending = foreignNameId(name);
  if (util::equalsIgnoreCase(name, "font")) {
    e = Element::kFont;
    return nullptr;
  }
  if (util::equalsIgnoreCase(name, "annotation-xml"))
    return "annotation-xml, whose content may be read as HTML or not, stands in math";
  const bool math = inMath(f);
  if (util::equalsIgnoreCase(name, "svg") || util::equalsIgnoreCase(name, "math") ||
      isIntegrationPoint(name, math)) {
    if (raw) return "svg, math or an HTML integration point stands in a script or style in svg";
    e = util::equalsIgnoreCase(name, "svg")    ? Element::kSvg
        : util::equalsIgnoreCase(name, "math") ? Element::kMath
                                               : Element::kIntegration;
    return nullptr;
  }
  if (!math && nameIs(name, kAnimationNames)) e = Element::kAnimation;
  return nullptr;
}

// Follows an end tag of `name` in context `c`; an error when this reading cannot tell
// what it closes.
const char* endTagIn(Context& c, std::string_view name) {
  Foreign& f = c.foreign;
  if (!f.active()) return nullptr;
  const std::uint8_t id = foreignNameId(name);
  if (f.integration) {
    if (id != f.open[f.size - 1])
      return "an end tag other than its own stands in an HTML integration point of svg or math";
    --f.size, f.integration = false;
    return nullptr;
  }
  if (util::equalsIgnoreCase(name, "p") || util::equalsIgnoreCase(name, "br"))
    return "an end tag of p or br stands in svg or math, where it may end the foreign content";
  for (int k = f.size - 1; k >= 0; --k) {
    if (f.open[k] == kUnknownName && id == kUnknownName)
      return "an end tag inside svg or math that this reading cannot match to an open element";
    if (f.open[k] != id) continue;
    f.size = static_cast<std::uint8_t>(k);
    if (f.size == 0) f = Foreign{};
    return nullptr;
  }
  if (isHtmlNamed(id))
    return "an end tag inside svg or math that closes no element open there, which the "
           "HTML rules may read as the end of the foreign content";
  return nullptr;  // ignored
}

// Finds the end tag that closes a raw-text or RCDATA element; npos when there is none in
// `s`. `open` is set when `s` ends in a prefix of it or right after its name, where what
// follows decides.
std::size_t findEndTag(std::string_view s, std::size_t from, std::string_view tag, bool& open) {
  open = false;
  for (std::size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    const std::size_t rest = s.size() - i;
    if (rest <= tag.size()) {
      if (util::equalsIgnoreCase(s.substr(i), tag.substr(0, rest))) open = true;
      return std::string_view::npos;
    }
    if (!startsWithIgnoreCase(s, i, tag)) continue;
    const char after = s[i + tag.size()];
    if (isHtmlSpace(after) || after == '/' || after == '>') return i;
  }
  return std::string_view::npos;
}

class Machine {
 public:
  explicit Machine(Context c) : c_(c) {}

  ContextStep run(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && c_.state != State::kError) i = step(s, i);
    return {c_, std::move(out_)};
  }

 private:
  std::size_t step(std::string_view s, std::size_t i) {
    switch (c_.state) {
      case State::kText:
        return text(s, i);
      case State::kHtmlComment:
        return comment(s, i);
      case State::kMarkup: {
        const std::size_t end = s.find('>', i);
        if (end == std::string_view::npos) return emit(s, i, s.size());
        c_ = fresh(c_);
        return emit(s, i, end + 1);
      }
      case State::kTagName:
        c_ = errorContext("a tag name is split by a template action");
        return i;
      case State::kAttrName:
        c_ = errorContext("an attribute name is split by a template action");
        return i;
      case State::kTag:
        return tag(s, i);
      case State::kAttrNameEnd: {
        const char ch = s[i];
        if (!isHtmlSpace(ch) && ch != '=' && ch != '/' && ch != '>') {
          c_ = errorContext("a value printed as an attribute name is followed by more name");
          return i;
        }
        c_.state = State::kAfterAttrName;
        return i;
      }
      case State::kAfterAttrName: {
        const char ch = s[i];
        if (isHtmlSpace(ch)) return emit(s, i, i + 1);
        if (ch == '=') {
          c_.state = State::kBeforeValue;
          return emit(s, i, i + 1);
        }
        c_.state = State::kTag;
        c_.attr = AttrKind::kNone;
        return i;
      }
      case State::kBeforeValue: {
        const char ch = s[i];
        if (isHtmlSpace(ch)) return emit(s, i, i + 1);
        if (ch == '"') {
          c_ = valueStart(c_, Delim::kDoubleQuote);
          return emit(s, i, i + 1);
        }
        if (ch == '\'') {
          c_ = valueStart(c_, Delim::kSingleQuote);
          return emit(s, i, i + 1);
        }
        if (ch == '>') {
          c_ = inTag(c_, c_.element);
          return i;
        }
        c_ = valueStart(c_, Delim::kUnquoted);
        return i;
      }
      default:
        break;
    }
    if (c_.delim != Delim::kNone) return attrValue(s, i);
    return elementContent(s, i);
  }

  std::size_t emit(std::string_view s, std::size_t from, std::size_t to) {
    out_.append(s.substr(from, to - from));
    return to;
  }

  std::size_t text(std::string_view s, std::size_t i) {
    const std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) return emit(s, i, s.size());
    emit(s, i, lt);
    const std::string_view rest = s.substr(lt);
    if (rest.starts_with("<!--")) {
      // "<!-->" and "<!--->" are whole comments.
      if (rest.substr(4).starts_with(">")) return lt + 5;
      if (rest.substr(4).starts_with("->")) return lt + 6;
      c_.state = State::kHtmlComment;
      return lt + 4;
    }
    if (rest.size() == 1 || (rest.size() == 2 && rest[1] == '/')) {
      // What follows decides whether a tag begins here.
      c_.state = State::kTagName;
      return emit(s, lt, s.size());
    }
    if (rest[1] == '!' || rest[1] == '?') {
      c_.state = State::kMarkup;
      return emit(s, lt, lt + 2);
    }
    const bool end = rest[1] == '/';
    const std::size_t nameStart = lt + (end ? 2 : 1);
    if (!isAsciiLetter(s[nameStart])) {
      if (end) {
        c_.state = State::kMarkup;  // "</ x>" and the like are read as bogus comments
        return emit(s, lt, nameStart);
      }
      return emit(s, lt, lt + 1);
    }
    std::size_t j = nameStart;
    while (j < s.size() && !isHtmlSpace(s[j]) && s[j] != '/' && s[j] != '>') ++j;
    emit(s, lt, j);
    if (j == s.size()) {
      c_.state = State::kTagName;
      return j;
    }
    const std::string_view name = s.substr(nameStart, j - nameStart);
    Element e = Element::kNone;
    Context next = c_;
    if (const char* why = end ? endTagIn(next, name) : startTagIn(next, name, e)) {
      c_ = errorContext(why);
      return j;
    }
    c_ = inTag(next, e);
    return j;
  }

  std::size_t comment(std::string_view s, std::size_t i) {
    const std::size_t end = s.find("-->", i);
    if (end == std::string_view::npos) {
      // Keep a trailing "-" or "--" in view: the next run may complete the closing mark.
      return s.size();
    }
    c_ = fresh(c_);
    return end + 3;
  }

  std::size_t tag(std::string_view s, std::size_t i) {
    const char ch = s[i];
    if (ch == '>') {
      c_ = elementBody(c_, c_.element, c_.tagSlash);
      return emit(s, i, i + 1);
    }
    c_.tagSlash = ch == '/';
    if (isHtmlSpace(ch) || ch == '/') return emit(s, i, i + 1);
    std::size_t j = i + 1;  // a leading '=' belongs to the name
    while (j < s.size() && !isHtmlSpace(s[j]) && s[j] != '/' && s[j] != '>' && s[j] != '=') ++j;
    const std::string_view name = s.substr(i, j - i);
    c_.attr = attrKindOf(name);
    if (c_.element == Element::kFont) {
      static constexpr std::string_view kFontBreakout[] = {"color", "face", "size"};
      if (nameIs(name, kFontBreakout)) c_.element = Element::kBreakout;
    }
    if (c_.element == Element::kAnimation) {
      // These can give an attribute named by attributeName (href among them) its value.
      static constexpr std::string_view kAnimationValues[] = {"values", "to", "from", "by",
                                                              "attributeName"};
      if (nameIs(name, kAnimationValues)) c_.attr = AttrKind::kRefused;
    }
    c_.state = j == s.size() ? State::kAttrName : State::kAfterAttrName;
    return emit(s, i, j);
  }

  std::size_t attrValue(std::string_view s, std::size_t i) {
    std::size_t end;
    switch (c_.delim) {
      case Delim::kDoubleQuote:
        end = s.find('"', i);
        break;
      case Delim::kSingleQuote:
        end = s.find('\'', i);
        break;
      default:
        end = s.find_first_of(" \t\n\f\r>", i);
        break;
    }
    const std::size_t stop = end == std::string_view::npos ? s.size() : end;
    if (c_.state == State::kAttr && c_.attr == AttrKind::kHtml &&
        !srcdocRun(s.substr(i, stop - i), end == std::string_view::npos))
      return stop;
    c_ = attrValueRun(c_, s.substr(i, stop - i));
    if (c_.delim == Delim::kEngineQuoted) {
      // The rest of an unquoted value that a value began, inside the quotes the engine
      // writes around it.
      for (std::size_t k = i; k < stop; ++k) {
        if (s[k] == '"')
          out_ += "&#34;";
        else
          out_.push_back(s[k]);
      }
      if (end == std::string_view::npos || c_.state == State::kError) return stop;
      out_.push_back('"');
      c_ = inTag(c_, c_.element);
      return stop;
    }
    emit(s, i, stop);
    if (end == std::string_view::npos || c_.state == State::kError) return stop;
    const bool quoted = c_.delim != Delim::kUnquoted;
    c_ = inTag(c_, c_.element);
    return quoted ? emit(s, stop, stop + 1) : stop;
  }

  // The text of a srcdoc value, a document of its own once its references are decoded.
  // A value may stand in it only where that document is in element text: each run must
  // leave it there when a template action follows in the value. False on an error.
  bool srcdocRun(std::string_view text, bool actionFollows) {
    bool unfinished = false;
    const std::string decoded = decodeAttrReferences(text, unfinished);
    if (unfinished) {
      c_ = errorContext(
          "an attribute value ends in an unfinished character reference, which what follows "
          "could complete");
      return false;
    }
    if (actionFollows && followText(Context{}, decoded).context != Context{}) {
      c_ = errorContext(
          "a template action stands in srcdoc where its document is not in element text "
          "(inside a tag, an attribute, a script, a style, a comment, a title ...)");
      return false;
    }
    return true;
  }

  // The content of a script, style, title or textarea element.
  std::size_t elementContent(std::string_view s, std::size_t i) {
    if (c_.element == Element::kPlaintext) return emit(s, i, s.size());  // never ends
    bool open = false;
    const std::string_view endTag = endTagOf(c_.element);
    const std::size_t end = findEndTag(s, i, endTag, open);
    const std::size_t stop = end == std::string_view::npos ? s.size() : end;
    const std::string_view body = s.substr(i, stop - i);
    if (c_.element == Element::kScript) {
      // "<!--" in a script element would let a later "<script" keep the element open past
      // its end tag; this reading does not follow that, so no template may form it.
      // (A text that ends in '<' leaves a possible end tag open, where no action may stand.)
      if (body.find("<!--") != std::string_view::npos || body.ends_with("<!") ||
          body.ends_with("<!-")) {
        c_ = errorContext("a script element holds '<!--'");
        return stop;
      }
    }
    if (isScriptState(c_.state))
      c_ = followScript(c_, body);
    else if (isCssState(c_.state))
      c_ = followStyle(c_, body);
    emit(s, i, stop);
    if (c_.state == State::kError) return stop;
    if (open) {
      c_.state = State::kTagName;
      return s.size();
    }
    if (end == std::string_view::npos) return stop;
    c_ = inTag(c_, Element::kNone);
    return emit(s, end, end + endTag.size());
  }

  Context c_;
  std::string out_;
};

}  // namespace

ContextStep followText(Context c, std::string_view text) { return Machine(c).run(text); }

bool Foreign::raw() const {
  for (int k = 0; k < size; ++k)
    if (foreignName(open[k]) == "script" || foreignName(open[k]) == "style") return true;
  return false;
}

int Foreign::depth() const {
  int d = 0;
  for (int k = 0; k < size; ++k) d += open[k] == kSvgName || open[k] == kMathName;
  return d;
}

Context startUnquotedValue(Context c) { return valueStart(c, Delim::kEngineQuoted); }

Element elementOf(std::string_view tagName) {
  static constexpr struct {
    std::string_view name;
    Element e;
  } kElements[] = {
      {"script", Element::kScript},     {"style", Element::kStyle},
      {"textarea", Element::kTextarea}, {"title", Element::kTitle},
      {"xmp", Element::kXmp},           {"iframe", Element::kIframe},
      {"noembed", Element::kNoembed},   {"noframes", Element::kNoframes},
      {"noscript", Element::kNoscript}, {"plaintext", Element::kPlaintext},
      {"svg", Element::kSvg},           {"math", Element::kMath},
  };
  for (const auto& k : kElements)
    if (util::equalsIgnoreCase(tagName, k.name)) return k.e;
  if (nameIs(tagName, kAnimationNames)) return Element::kAnimation;
  return Element::kNone;
}

AttrKind attrKindOf(std::string_view attrName) {
  std::string_view local = attrName;
  if (const std::size_t colon = attrName.find(':'); colon != std::string_view::npos) {
    const std::string_view prefix = attrName.substr(0, colon);
    if (util::equalsIgnoreCase(prefix, "xmlns")) return AttrKind::kUrl;
    local = attrName.substr(colon + 1);
  }
  if (util::equalsIgnoreCase(local, "xmlns")) return AttrKind::kUrl;
  if (local.size() >= 2 && util::lowerAscii(local[0]) == 'o' && util::lowerAscii(local[1]) == 'n')
    return AttrKind::kScript;
  if (util::equalsIgnoreCase(local, "style")) return AttrKind::kStyle;
  if (util::equalsIgnoreCase(local, "srcdoc")) return AttrKind::kHtml;
  if (isUrlAttrName(local)) return AttrKind::kUrl;
  return AttrKind::kNormal;
}

namespace {

// The entries of a table indexed by an enum whose last enumerator is `last`. The tables of
// name() follow the order of their enums and are checked against the last enumerator, so a
// new enumerator goes last and its table's check moves with it.
template <class E>
constexpr std::size_t entries(E last) {
  return static_cast<std::size_t>(last) + 1;
}

}  // namespace

std::string Context::name() const {
  static constexpr const char* kStates[] = {"text",
                                            "rcdata",
                                            "tag-name",
                                            "tag",
                                            "attr-name",
                                            "attr-name-end",
                                            "after-attr-name",
                                            "before-value",
                                            "attr",
                                            "url",
                                            "js",
                                            "js-dq-string",
                                            "js-sq-string",
                                            "js-regexp",
                                            "js-regexp-class",
                                            "js-line-comment",
                                            "js-block-comment",
                                            "js-template",
                                            "css",
                                            "css-dq-string",
                                            "css-sq-string",
                                            "css-url",
                                            "css-dq-url",
                                            "css-sq-url",
                                            "css-comment",
                                            "html-comment",
                                            "markup",
                                            "error"};
  static_assert(std::size(kStates) == entries(State::kError));
  std::string n = kStates[static_cast<int>(state)];
  // A scheme in the making is still the start of the URL.
  static constexpr const char* kUrl[] = {"",          "-start", "-path",      "-query",
                                         "-fragment", "-start", "-script-url"};
  static_assert(std::size(kUrl) == entries(UrlPart::kUnsafe));
  n += kUrl[static_cast<int>(url)];
  if (state == State::kJs) {
    static constexpr const char* kSlash[] = {"-regexp-next", "-div-next", "-slash-unknown"};
    static_assert(std::size(kSlash) == entries(JsSlash::kUnknown));
    n += kSlash[static_cast<int>(slash)];
  }

  static constexpr const char* kAttr[] = {"",          "",           "-url-attr",    "-js-attr",
                                          "-css-attr", "-html-attr", "-refused-attr"};
  static_assert(std::size(kAttr) == entries(AttrKind::kRefused));
  if (state >= State::kTag && state <= State::kBeforeValue) n += kAttr[static_cast<int>(attr)];
  if (state == State::kAttr && attr == AttrKind::kHtml) n += "-html";
  static constexpr const char* kDelim[] = {"", "-dq", "-sq", "-unquoted", "-engine-quoted"};
  static_assert(std::size(kDelim) == entries(Delim::kEngineQuoted));
  n += kDelim[static_cast<int>(delim)];
  static constexpr const char* kElement[] = {
      "",        "-script",   "-style",    "-textarea",          "-title",     "-xmp",
      "-iframe", "-noembed",  "-noframes", "-noscript",          "-plaintext", "-svg",
      "-math",   "-breakout", "-font",     "-integration-point", "-animation",
  };
  static_assert(std::size(kElement) == entries(Element::kAnimation));
  // The element is named where its content is read, and (as ever) for script, style,
  // textarea and title in their tags too; the others of a tag are told apart by key().
  if (element <= Element::kTitle || state == State::kRcdata)
    n += kElement[static_cast<int>(element)];
  if (foreign.active()) {
    n += "-foreign" + std::to_string(foreign.depth());
    if (foreign.raw()) n += "-raw";
    if (foreign.integration) n += "-html";
  }
  return n;
}

std::string Context::key() const {
  std::string k = name();
  if (url == UrlPart::kScheme) k += "-scheme";
  if (tagSlash) k += "-slash";
  if (element > Element::kTitle && state != State::kRcdata)
    k += "-e" + std::to_string(static_cast<int>(element));
  if (foreign.active() || foreign.pending) {
    k += "-o";
    for (int e = 0; e < foreign.size; ++e) k += "." + std::to_string(foreign.open[e]);
    k += "p" + std::to_string(foreign.pending);
  }
  if (jsFlags != 0) (k += "-f") += util::hexDigit(jsFlags);
  if (jsDepth != 0) {
    k += "-b" + std::to_string(jsDepth) + "x";
    util::appendHex(k, jsStack, 8);
  }
  return k;
}

}  // namespace tmpl
