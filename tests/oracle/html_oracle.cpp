/*
 * Turns an HTML page into a flat list of structure lines and a list of URL schemes, then reports
 * where two renders differ in more than their data. compareRenders runs structureOf on both pages;
 * build walks the tokens from tokenizeHtml, sends event handlers, scripts and styles to the
 * JavaScript and CSS readers, and calls itself for srcdoc values. Attribute values have their
 * character references decoded before those readers see them, as in a browser. The lines leave out
 * plain text and string contents, so pages that differ in such data alone give equal lists. Each
 * tokenizer object keeps its position and output in members and serves one run.
 */
#include "oracle/html_oracle.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "util/utf8.hpp"

namespace oracle {
namespace {

// A reference name as it stands after "&", with its ";" where the entry has one, and the UTF-8
// text that replaces it.
struct Entity {
  std::string_view name;
  std::string_view utf8;
};

// The entries must be sorted by name in byte order, because findEntity does a binary search; an
// entry out of place could be missed without any error.
constexpr Entity kEntities[] = {
#include "oracle/html_entities.inc"
};
// Caps the scan for a name, so a long run of letters after "&" costs at most 32 letters or digits,
// plus a ";", in table lookups.
constexpr std::size_t kLongestEntity = 32;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The tokenizer's white space: tab, LF, FF, CR and space.
bool isHtmlSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Compares without regard to ASCII case, but lowers the text alone: the prefix has to be given in
// lower case or it cannot match.
bool startsWithNoCase(std::string_view s, std::size_t at, std::string_view prefix) {
  // With `at` past the end the unsigned subtraction wraps to a huge number and passes the first
  // test; the second test then rejects it before anything is indexed.
  if (s.size() - at < prefix.size() || at > s.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[at + i]) != prefix[i]) return false;
  return true;
}

// What a numeric reference to 0x80..0x9F stands for: windows-1252, where it has a character.
constexpr std::array<std::uint16_t, 32> kC1Replacements = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// Exact, case-sensitive lookup. lower_bound gives the first entry not less than the name, so the
// equality check is what tells a hit from a neighbour. Returns nullptr when the name is not in the
// table.
const Entity* findEntity(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  return it != std::end(kEntities) && it->name == name ? it : nullptr;
}

}  // namespace

// Replaces numeric and named references in one pass over the input. Replacement text is appended
// to the output and not scanned again, so "&amp;lt;" gives "&lt;" and not "<". A "&" that starts
// no reference is copied as it is and scanning resumes right after it.
std::string decodeCharRefs(std::string_view s, bool inAttribute) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    const std::size_t start = i + 1;
    if (start < s.size() && s[start] == '#') {
      std::size_t j = start + 1;
      const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      const std::size_t digits = j;
      std::uint64_t cp = 0;
      while (j < s.size() && (hex ? isHex(s[j]) : isDigit(s[j]))) {
        const char c = s[j];
        const unsigned d = isDigit(c) ? c - '0' : (lower(c) - 'a' + 10);
        // Clamping at 0x110000 keeps a very long digit string from overflowing. Once reached, the
        // value stays there, just above the Unicode range, and becomes U+FFFD below.
        cp = std::min<std::uint64_t>(cp * (hex ? 16 : 10) + d, 0x110000);
        ++j;
      }
      if (j == digits) {  // "&#" or "&#x" without digits is text
        out += '&';
        i = start;
        continue;
      }
      // The ";" is optional after a numeric reference: "&#65;" and "&#65" both give "A".
      if (j < s.size() && s[j] == ';') ++j;
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      // Worked example: "&#150;" gives 0x96, index 0x16 = 22 in the table, which is 0x2013, the en
      // dash. Table entries equal to their own code point leave the value unchanged.
      if (cp >= 0x80 && cp <= 0x9F) cp = kC1Replacements[cp - 0x80];
      util::appendUtf8(out, static_cast<char32_t>(cp));
      i = j;
      continue;
    }
    // The longest name in the table that the text starts with, ";" included where present.
    std::size_t run = start;
    while (run < s.size() && run - start < kLongestEntity && isAlnum(s[run])) ++run;
    if (run < s.size() && s[run] == ';') ++run;
    const Entity* match = nullptr;
    // Tries the whole run first and then one character less each time, so the longest known name
    // wins. If the table has "not" but no longer match for "&notit;", the result is the text for
    // "not" followed by "it;".
    for (std::size_t len = run - start; len > 0 && !match; --len)
      match = findEntity(s.substr(start, len));
    if (!match) {
      out += '&';
      i = start;
      continue;
    }
    const std::size_t after = start + match->name.size();
    // Keeps query strings intact: in "?a=1&copy=2" the name "copy" has no ";" and is followed by
    // "=", so an attribute keeps the "&" while ordinary text would get the replaced character.
    if (inAttribute && match->name.back() != ';' && after < s.size() &&
        (s[after] == '=' || isAlnum(s[after]))) {
      out += '&';  // historical: "&notit=" in an attribute stays as written
      i = start;
      continue;
    }
    out += match->utf8;
    i = after;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// HTML tokenizer with the tree builder's state switches.

namespace {

// Elements without an end tag. startTag keeps them off the stack of open elements, since nothing
// would ever close them there.
bool isVoid(std::string_view n) {
  static constexpr std::string_view kVoid[] = {
      "area", "base",  "br",     "col",   "embed", "hr",       "img",     "input", "link",
      "meta", "param", "source", "track", "wbr",   "basefont", "bgsound", "frame", "keygen"};
  return std::find(std::begin(kVoid), std::end(kVoid), n) != std::end(kVoid);
}

// Start tags that end foreign content when they appear inside svg or math.
bool breaksOutOfForeign(const HtmlToken& t) {
  static constexpr std::string_view kBreak[] = {
      "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
      "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
      "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
      "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
      "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"};
  if (std::find(std::begin(kBreak), std::end(kBreak), t.name) != std::end(kBreak)) return true;
  // A font element leaves foreign content only if it has one of these three attributes; otherwise
  // it stays an svg or math element.
  if (t.name == "font")
    for (const HtmlAttr& a : t.attrs)
      if (a.name == "color" || a.name == "face" || a.name == "size") return true;
  return false;
}

// Tells how a foreign element treats its children: kHtml means HTML rules apply inside it,
// kMathText means they apply except for mglyph and malignmark, and kNone means children stay in
// the foreign namespace.
enum class Integration { kNone, kHtml, kMathText };

// One open element. The name is in lower case, as the tokenizer produced it, which is why names
// are compared with lower-case literals such as "foreignobject".
struct Frame {
  std::string name;
  Ns ns;
  Integration point;
};

// Walks the input once, choosing a reader by mode_. Tokenizing and tree building cannot be
// separated here: whether "<![CDATA[" is text, or "<title>" starts RCDATA, depends on the elements
// that are open, so startTag and endTag update stack_ and mode_ before the next characters are
// read.
class HtmlTokenizer {
 public:
  explicit HtmlTokenizer(std::string_view in) : in_(in) {}

  // Moves the result out, so call it once per object. The flush after the loop is needed for text
  // that reaches the end of the input with no tag after it.
  std::vector<HtmlToken> run() {
    while (pos_ < in_.size()) {
      switch (mode_) {
        case Mode::kData:
          data();
          break;
        case Mode::kRawText:
        case Mode::kRcData:
          rawUntilEndTag();
          break;
        case Mode::kScript:
          scriptData();
          break;
        case Mode::kPlainText:
          text(in_.substr(pos_), "plaintext");
          pos_ = in_.size();
          break;
      }
    }
    flushText();
    return std::move(out_);
  }

 private:
  enum class Mode { kData, kRawText, kRcData, kScript, kPlainText };

  // Collects text instead of emitting it, so that pieces found separately form one token. In "a<1"
  // the reader delivers "a", "<" and "1", and the token is "a<1". A change of `raw`, the kind of
  // text, flushes first because the two kinds may be decoded differently.
  void text(std::string_view t, std::string_view raw) {
    if (t.empty()) return;
    if (!pendingText_.empty() && pendingRaw_ != raw) flushText();
    pendingText_ += t;
    pendingRaw_ = std::string(raw);
  }
  void flushText() {
    if (pendingText_.empty()) return;
    HtmlToken t;
    t.kind = HtmlKind::kText;
    t.rawParent = pendingRaw_;
    // Ordinary text, title and textarea have character references decoded; script, style, CDATA
    // and the other raw kinds are kept as written. Decoding waits until here so that a reference
    // is seen whole.
    const bool decoded = pendingRaw_.empty() || pendingRaw_ == "title" || pendingRaw_ == "textarea";
    t.text = decoded ? decodeCharRefs(pendingText_, false) : pendingText_;
    out_.push_back(std::move(t));
    pendingText_.clear();
    pendingRaw_.clear();
  }
  // Tokens other than text go through here; flushing first keeps the waiting text ahead of the tag
  // or comment that follows it.
  void emit(HtmlToken t) {
    flushText();
    out_.push_back(std::move(t));
  }

  // Looks at the innermost open element, so it is false inside the HTML children of a
  // foreignobject even though svg is still open further out.
  bool foreignNode() const { return !stack_.empty() && stack_.back().ns != Ns::kHtml; }

  // Emits the text before the next "<" and decides by the character after it. A "<" that starts no
  // markup, as in "a < b", becomes text, and the character after it is left for the next round.
  void data() {
    const std::size_t lt = in_.find('<', pos_);
    if (lt == std::string_view::npos) {
      text(in_.substr(pos_), "");
      pos_ = in_.size();
      return;
    }
    text(in_.substr(pos_, lt - pos_), "");
    pos_ = lt + 1;
    if (pos_ >= in_.size()) {
      text("<", "");
      return;
    }
    const char c = in_[pos_];
    if (c == '!') {
      ++pos_;
      markupDeclaration();
    } else if (c == '/') {
      ++pos_;
      if (pos_ >= in_.size()) {
        text("</", "");
      } else if (isAlpha(in_[pos_])) {
        tag(true);
      } else if (in_[pos_] == '>') {
        ++pos_;  // "</>" is dropped
      } else {
        bogusComment();
      }
    } else if (isAlpha(c)) {
      tag(false);
    } else if (c == '?') {
      bogusComment();
    } else {
      text("<", "");
    }
  }

  void markupDeclaration() {
    if (in_.substr(pos_, 2) == "--") {
      pos_ += 2;
      comment();
    } else if (startsWithNoCase(in_, pos_, "doctype")) {
      // Here and in the readers below, npos serves as the length when the terminator is missing,
      // so substr takes the rest of the input and the token ends there.
      const std::size_t gt = in_.find('>', pos_);
      HtmlToken t;
      t.kind = HtmlKind::kDoctype;
      t.text = std::string(in_.substr(pos_, gt == std::string_view::npos ? gt : gt - pos_));
      pos_ = gt == std::string_view::npos ? in_.size() : gt + 1;
      emit(std::move(t));
    } else if (foreignNode() && in_.substr(pos_, 7) == "[CDATA[") {
      // Reached only while the innermost open element is foreign; in HTML the same characters
      // become a bogus comment. The text is marked "cdata" so that it is not decoded, and the
      // flush at the end makes each section a token of its own.
      pos_ += 7;
      const std::size_t end = in_.find("]]>", pos_);
      text(in_.substr(pos_, end == std::string_view::npos ? end : end - pos_), "cdata");
      pos_ = end == std::string_view::npos ? in_.size() : end + 3;
      flushText();
    } else {
      bogusComment();
    }
  }

  void comment() {
    HtmlToken t;
    t.kind = HtmlKind::kComment;
    // "<!-->" and "<!--->" end at once.
    if (in_.substr(pos_, 1) == ">") {
      pos_ += 1;
    } else if (in_.substr(pos_, 2) == "->") {
      pos_ += 2;
    } else {
      const std::size_t a = in_.find("-->", pos_);
      const std::size_t b = in_.find("--!>", pos_);
      // The nearer of the two terminators ends the comment. A missing one is npos, the largest
      // value, so min picks the one that was found; "-->" is 3 characters long and "--!>" is 4.
      const std::size_t end = std::min(a, b);
      t.text = std::string(in_.substr(pos_, end == std::string_view::npos ? end : end - pos_));
      pos_ = end == std::string_view::npos ? in_.size() : end + (end == a ? 3 : 4);
    }
    emit(std::move(t));
  }

  // Takes the text up to the next ">" as a comment. pos_ still stands on the character that led
  // here, so for "<?xml ?>" the comment text starts with "?".
  void bogusComment() {
    const std::size_t gt = in_.find('>', pos_);
    HtmlToken t;
    t.kind = HtmlKind::kComment;
    t.text = std::string(in_.substr(pos_, gt == std::string_view::npos ? gt : gt - pos_));
    pos_ = gt == std::string_view::npos ? in_.size() : gt + 1;
    emit(std::move(t));
  }

  // At the first letter of a tag name. A tag cut off by the end of input emits nothing.
  void tag(bool end) {
    HtmlToken t;
    t.kind = end ? HtmlKind::kEndTag : HtmlKind::kStartTag;
    // The name runs to white space, "/" or ">", so it may hold other characters, as in "a<b".
    // Lowering it here is what lets later code compare names exactly.
    while (pos_ < in_.size() && !isHtmlSpace(in_[pos_]) && in_[pos_] != '/' && in_[pos_] != '>')
      t.name += lower(in_[pos_++]);
    if (!attributes(t)) return;
    if (end)
      endTag(std::move(t));
    else
      startTag(std::move(t));
  }

  // The attribute states, from the end of the tag name to ">" (false: input ended first).
  bool attributes(HtmlToken& t) {
    // Some transitions change the state without moving pos_, so that the next state reads the same
    // character again. For "<a/b=c>" the "/" passes kBeforeName and kAfterName and is consumed
    // there; "b" sends kSelfClosing back to kBeforeName, which starts the attribute.
    enum class S { kBeforeName, kName, kAfterName, kBeforeValue, kAfterQuoted, kSelfClosing };
    S s = S::kBeforeName;
    std::string rawValue;
    // Stores the value for the attribute added last. Clearing rawValue matters because the
    // unquoted branch appends to it and would otherwise carry an earlier value along.
    auto finishAttr = [&] {
      if (t.attrs.empty()) return;
      t.attrs.back().value = decodeCharRefs(rawValue, true);
      rawValue.clear();
    };
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      switch (s) {
        case S::kBeforeName:
          if (isHtmlSpace(c)) {
            ++pos_;
          } else if (c == '/' || c == '>') {
            s = S::kAfterName;
          } else {
            // A character that is not white space, "/" or ">" starts a name here, even "=" or a
            // quote: "<a =x>" has an attribute named "=x". Repeated names are not merged; each
            // gets its own entry.
            t.attrs.push_back({std::string(1, lower(c)), ""});
            ++pos_;
            s = S::kName;
          }
          break;
        case S::kName:
          if (isHtmlSpace(c) || c == '/' || c == '>') {
            s = S::kAfterName;
          } else if (c == '=') {
            ++pos_;
            s = S::kBeforeValue;
          } else {
            t.attrs.back().name += lower(c);
            ++pos_;
          }
          break;
        case S::kAfterName:
          if (isHtmlSpace(c)) {
            ++pos_;
          } else if (c == '/') {
            ++pos_;
            s = S::kSelfClosing;
          } else if (c == '=') {
            ++pos_;
            s = S::kBeforeValue;
          } else if (c == '>') {
            ++pos_;
            return true;
          } else {
            t.attrs.push_back({std::string(1, lower(c)), ""});
            ++pos_;
            s = S::kName;
          }
          break;
        case S::kBeforeValue:
          if (isHtmlSpace(c)) {
            ++pos_;
          } else if (c == '"' || c == '\'') {
            const std::size_t close = in_.find(c, pos_ + 1);
            if (close == std::string_view::npos) return false;
            rawValue = std::string(in_.substr(pos_ + 1, close - pos_ - 1));
            finishAttr();
            pos_ = close + 1;
            s = S::kAfterQuoted;
          } else if (c == '>') {
            ++pos_;
            return true;
          } else {
            // An unquoted value ends at white space or ">" but not at "/". In "<a href=x/>" the
            // value is "x/" and the tag is not self-closing.
            while (pos_ < in_.size() && !isHtmlSpace(in_[pos_]) && in_[pos_] != '>')
              rawValue += in_[pos_++];
            finishAttr();
            s = S::kBeforeName;
          }
          break;
        case S::kAfterQuoted:
          if (isHtmlSpace(c)) {
            ++pos_;
            s = S::kBeforeName;
          } else if (c == '/') {
            ++pos_;
            s = S::kSelfClosing;
          } else if (c == '>') {
            ++pos_;
            return true;
          } else {
            s = S::kBeforeName;  // missing white space: the next attribute starts here
          }
          break;
        case S::kSelfClosing:
          if (c == '>') {
            ++pos_;
            t.selfClosing = true;
            return true;
          }
          s = S::kBeforeName;
          break;
      }
    }
    return false;
  }

  // The tree builder's part: which namespace the element lands in, and the tokenizer state
  // that follows an HTML raw-text element.
  void startTag(HtmlToken t) {
    bool htmlRules = true;
    if (!stack_.empty()) {
      const Frame& top = stack_.back();
      if (top.ns != Ns::kHtml) {
        // Inside foreign content, HTML rules apply in three cases: in a math text element, apart
        // from two math names; for svg directly inside annotation-xml; and in an HTML integration
        // point.
        htmlRules =
            (top.point == Integration::kMathText && t.name != "mglyph" && t.name != "malignmark") ||
            (top.ns == Ns::kMath && top.name == "annotation-xml" && t.name == "svg") ||
            top.point == Integration::kHtml;
      }
      if (!htmlRules && breaksOutOfForeign(t)) {
        // Leaves foreign content by popping up to an HTML element, an integration point or an
        // empty stack. For "<svg><style><img>" the img pops style and svg and is then handled as
        // an HTML element.
        while (!stack_.empty() && stack_.back().ns != Ns::kHtml &&
               stack_.back().point == Integration::kNone)
          stack_.pop_back();
        htmlRules = true;
      }
    }
    if (!htmlRules) {
      // The element inherits its parent's namespace and returns before the mode switch below. A
      // script, style or title inside svg therefore does not start raw text: its content is
      // tokenized as markup, and build gathers the text pieces again.
      const Frame& top = stack_.back();
      t.ns = top.ns;
      Integration point = Integration::kNone;
      if (t.ns == Ns::kSvg && (t.name == "foreignobject" || t.name == "desc" || t.name == "title"))
        point = Integration::kHtml;
      if (t.ns == Ns::kMath && (t.name == "mi" || t.name == "mo" || t.name == "mn" ||
                                t.name == "ms" || t.name == "mtext"))
        point = Integration::kMathText;
      // annotation-xml lets HTML in only when its encoding attribute names one of these two types,
      // compared without regard to case.
      if (t.ns == Ns::kMath && t.name == "annotation-xml")
        for (const HtmlAttr& a : t.attrs)
          if (a.name == "encoding" && (lowerAscii(a.value) == "text/html" ||
                                       lowerAscii(a.value) == "application/xhtml+xml"))
            point = Integration::kHtml;
      // In foreign content "/>" really closes the element, so it is not left open. The push has to
      // come before emit, which moves the token away.
      if (!t.selfClosing) stack_.push_back({t.name, t.ns, point});
      emit(std::move(t));
      return;
    }
    if (t.name == "svg" || t.name == "math") {
      t.ns = t.name == "svg" ? Ns::kSvg : Ns::kMath;
      if (!t.selfClosing) stack_.push_back({t.name, t.ns, Integration::kNone});
      emit(std::move(t));
      return;
    }
    t.ns = Ns::kHtml;
    // A copy, because emit moves the token and the name is still needed to pick the mode.
    const std::string name = t.name;
    // HTML elements are tracked only while something foreign is open below them, as for a p inside
    // foreignobject. Otherwise the stack stays empty, and foreignNode is false.
    if (!stack_.empty() && !isVoid(name)) stack_.push_back({name, Ns::kHtml, Integration::kNone});
    emit(std::move(t));
    // Self-closing is ignored on HTML elements: "<title/>" still starts RCDATA.
    if (name == "script") {
      // The mode takes effect at the next turn of the loop in run, right after this tag's ">".
      // noscript counts as raw text, which is how a browser with scripting enabled reads it.
      mode_ = Mode::kScript;
    } else if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" ||
               name == "noframes" || name == "noscript") {
      mode_ = Mode::kRawText;
    } else if (name == "title" || name == "textarea") {
      mode_ = Mode::kRcData;
    } else if (name == "plaintext") {
      mode_ = Mode::kPlainText;
    } else {
      return;
    }
    rawName_ = name;
  }

  void endTag(HtmlToken t) {
    // Pop to the innermost open element of that name, if any is open.
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i].name == t.name) {
        // Also drops what was opened inside that element: with svg, foreignobject and p open,
        // "</svg>" empties the stack. An end tag that matches nothing leaves the stack alone but
        // is still emitted.
        stack_.resize(i);
        break;
      }
    }
    emit(std::move(t));
  }

  // RAWTEXT and RCDATA: text up to the appropriate end tag.
  void rawUntilEndTag() {
    std::size_t from = pos_;
    while (true) {
      const std::size_t lt = in_.find("</", from);
      if (lt == std::string_view::npos) {
        text(in_.substr(pos_), rawName_);
        pos_ = in_.size();
        return;
      }
      // On a match, pos_ moves to the first letter of the name, where tag expects it, and the mode
      // returns to data first. Without a match only `from` advances, so the rejected "</" remains
      // part of the text.
      if (appropriateEndTagAt(lt)) {
        text(in_.substr(pos_, lt - pos_), rawName_);
        pos_ = lt + 2;
        mode_ = Mode::kData;
        tag(true);
        return;
      }
      from = lt + 1;
    }
  }

  // "</" + the raw element's name, then white space, "/" or ">".
  bool appropriateEndTagAt(std::size_t lt) const {
    const std::size_t n = lt + 2;
    if (!startsWithNoCase(in_, n, rawName_)) return false;
    // The check after the name keeps "</titles>" from ending a title. rawName_ is in lower case,
    // as startsWithNoCase requires.
    const std::size_t after = n + rawName_.size();
    return after < in_.size() &&
           (isHtmlSpace(in_[after]) || in_[after] == '/' || in_[after] == '>');
  }

  // Script data with its escaped and double-escaped states: finds the "</script" that ends it.
  // `dashes` counts the "-" just seen, so that "-->" (and "<!-->") leave the escaped states.
  void scriptData() {
    // The state can be local because one call reads to the end tag or to the end of the input.
    // Example: in "<!--<script></script>--></script>" the inner start tag leads to kDoubleEscaped,
    // the first end tag only back to kEscaped, "-->" to kNormal, and the last end tag closes the
    // element.
    enum class S { kNormal, kEscaped, kDoubleEscaped };
    S s = S::kNormal;
    int dashes = 0;
    std::size_t i = pos_;
    // Reads the run of letters at `at`, lowered, and sets `end` just past it, so the caller can
    // check what follows and resume from there.
    auto nameAt = [&](std::size_t at, std::size_t& end) {
      std::string n;
      end = at;
      while (end < in_.size() && isAlpha(in_[end])) n += lower(in_[end++]);
      return n;
    };
    auto endsName = [&](std::size_t at) {
      return at < in_.size() && (isHtmlSpace(in_[at]) || in_[at] == '/' || in_[at] == '>');
    };
    while (i < in_.size()) {
      const char c = in_[i];
      if (s != S::kNormal && c == '-') {
        ++dashes;
        ++i;
        continue;
      }
      if (s != S::kNormal && c == '>' && dashes >= 2) {
        s = S::kNormal;
        dashes = 0;
        ++i;
        continue;
      }
      dashes = 0;
      if (c != '<') {
        ++i;
        continue;
      }
      if (s == S::kNormal && in_.substr(i, 4) == "<!--") {
        s = S::kEscaped;
        dashes = 2;
        i += 4;
        continue;
      }
      // Both the normal and the escaped state can end here. In the double-escaped state this
      // branch is skipped, and the later one for "</" merely returns to kEscaped.
      if (s != S::kDoubleEscaped && i + 1 < in_.size() && in_[i + 1] == '/') {
        std::size_t end;
        if (nameAt(i + 2, end) == "script" && endsName(end)) {
          // The whole script body is passed on at once, from pos_, which has not moved during the
          // scan.
          text(in_.substr(pos_, i - pos_), "script");
          pos_ = i + 2;
          mode_ = Mode::kData;
          tag(true);
          return;
        }
        i += 2;
        continue;
      }
      if (s == S::kEscaped && i + 1 < in_.size() && isAlpha(in_[i + 1])) {
        std::size_t end;
        if (nameAt(i + 1, end) == "script" && endsName(end)) s = S::kDoubleEscaped;
        i = end;
        continue;
      }
      if (s == S::kDoubleEscaped && i + 1 < in_.size() && in_[i + 1] == '/') {
        std::size_t end;
        if (nameAt(i + 2, end) == "script" && endsName(end)) s = S::kEscaped;
        i = end;
        continue;
      }
      ++i;
    }
    text(in_.substr(pos_), "script");
    pos_ = in_.size();
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  Mode mode_ = Mode::kData;
  // Name of the raw-text element being read. It selects the end tag that closes it and labels its
  // text token.
  std::string rawName_;
  std::vector<Frame> stack_;  // kept only while foreign content is open
  std::vector<HtmlToken> out_;
  // Text waiting to be emitted, and in pendingRaw_ the kind it belongs to; an empty kind means
  // ordinary text.
  std::string pendingText_;
  std::string pendingRaw_;
};

}  // namespace

std::vector<HtmlToken> tokenizeHtml(std::string_view doc) { return HtmlTokenizer(doc).run(); }

// ---------------------------------------------------------------------------------------
// JavaScript tokenizer.

namespace {

// Byte length of a line terminator at `i` (LF, CR, CR LF, U+2028, U+2029), else 0.
std::size_t lineBreakAt(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  if (s[i] == '\n') return 1;
  // CR LF counts as one break of two bytes, so it gives one line-break token and one line
  // continuation in a string.
  if (s[i] == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (s.substr(i, 3) == "\xE2\x80\xA8" || s.substr(i, 3) == "\xE2\x80\xA9") return 3;
  return 0;
}

// Byte length of JS white space at `i` (not line terminators), else 0.
std::size_t jsSpaceAt(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == ' ' || c == '\t' || c == '\v' || c == '\f') return 1;
  if (s.substr(i, 2) == "\xC2\xA0") return 2;
  if (s.substr(i, 3) == "\xEF\xBB\xBF" || s.substr(i, 3) == "\xE1\x9A\x80" ||
      s.substr(i, 3) == "\xE2\x80\xAF" || s.substr(i, 3) == "\xE2\x81\x9F" ||
      s.substr(i, 3) == "\xE3\x80\x80")
    return 3;
  if (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size()) {
    // The three-byte sequences ending in 0x80 to 0x8A are U+2000 to U+200A. The line separators
    // share the first two bytes but end in 0xA8 and 0xA9, outside this range.
    const auto b = static_cast<unsigned char>(s[i + 2]);
    if (b >= 0x80 && b <= 0x8A) return 3;
  }
  return 0;
}

// Works byte by byte: a byte from 0x80 up counts as part of a name unless a line break or white
// space starts there. The backslash is included so that names written with Unicode escapes stay in
// one piece.
bool identPart(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (isAlnum(c) || c == '$' || c == '_' || c == '\\') return true;
  return static_cast<unsigned char>(c) >= 0x80 && !lineBreakAt(s, i) && !jsSpaceAt(s, i);
}

// Keywords after which "/" starts a regular expression.
bool regexAfterWord(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "return", "typeof", "instanceof", "in",   "of",    "new",   "delete", "void",
      "throw",  "case",   "do",         "else", "yield", "await", "extends"};
  return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
}

// step takes the first entry that matches, so a longer punctuator has to come before its own
// prefixes: ">>>=" before ">>>", and that before ">>" and ">".
constexpr std::string_view kPuncts[] = {
    ">>>=", "...", "===", "!==", "**=", "<<=", ">>=", ">>>", "&&=", "||=", "?\?=", "=>",
    "==",   "!=",  "<=",  ">=",  "&&",  "||",  "??",  "?.",  "++",  "--",  "+=",   "-=",
    "*=",   "/=",  "%=",  "&=",  "|=",  "^=",  "<<",  ">>",  "**",  "{",   "}",    "(",
    ")",    "[",   "]",   ";",   ",",   "<",   ">",   "+",   "-",   "*",   "/",    "%",
    "&",    "|",   "^",   "!",   "~",   "?",   ":",   "=",   ".",   "@",   "#"};

// Splits a script into tokens without parsing it. The hard part is "/", which may divide or start
// a regular expression; that is decided from the previous significant token and, after a closing
// bracket, from what the matching opener was.
class JsTokenizer {
 public:
  explicit JsTokenizer(std::string_view s) : s_(s) {}

  std::vector<JsToken> run() {
    while (i_ < s_.size()) step();
    return std::move(out_);
  }

 private:
  // What an opening bracket was, for deciding what a "/" after its closer means.
  enum class Open { kParenCond, kParen, kBlock, kObject, kBracket, kTemplateSub };

  void add(JsKind k, std::size_t from) {
    out_.push_back({k, std::string(s_.substr(from, i_ - from))});
    if (k != JsKind::kComment && k != JsKind::kLineBreak) {
      lineStart_ = false;
      regexOk_ = regexAllowedAfter(out_.back());
    }
  }

  bool regexAllowedAfter(const JsToken& t) {
    switch (t.kind) {
      case JsKind::kIdent:
        return regexAfterWord(t.text);
      case JsKind::kNumber:
      case JsKind::kString:
      case JsKind::kRegExp:
      case JsKind::kError:
        return false;
      case JsKind::kTemplate:
        return t.text.back() == '{';  // "${" opens an expression
      case JsKind::kPunct:
        // After "if (x)" a "/" starts an expression, while after "f(x)" it divides. Likewise a "/"
        // after a block's "}" starts a regular expression and after an object literal's "}"
        // divides.
        if (t.text == ")") return lastClose_ == Open::kParenCond;
        if (t.text == "}") return lastClose_ == Open::kBlock;
        if (t.text == "]" || t.text == "++" || t.text == "--") return false;
        return true;
      default:
        return regexOk_;
    }
  }

  // Whether a "{" here opens a block (statement position) rather than an object literal.
  bool braceIsBlock() const {
    const JsToken* prev = nullptr;
    for (auto it = out_.rbegin(); it != out_.rend(); ++it)
      if (it->kind != JsKind::kComment && it->kind != JsKind::kLineBreak) {
        prev = &*it;
        break;
      }
    if (!prev) return true;
    // Examples: "=> {" opens a block and "x = {" an object. After ":" the enclosing bracket
    // decides: "case 1: {" within a block opens a block, "{a: {" within an object opens an object.
    if (prev->kind == JsKind::kPunct)
      return prev->text == ";" || prev->text == "{" || prev->text == "}" || prev->text == ")" ||
             prev->text == "=>" ||
             (prev->text == ":" && !opens_.empty() && opens_.back() == Open::kBlock);
    if (prev->kind == JsKind::kIdent)
      return prev->text == "else" || prev->text == "do" || prev->text == "try" ||
             prev->text == "finally";
    return false;
  }

  void step() {
    const std::size_t from = i_;
    // White space and line breaks are taken before names, and comments before regular expressions,
    // so "//" is always a comment here and not an empty pattern.
    if (std::size_t n = lineBreakAt(s_, i_)) {
      i_ += n;
      add(JsKind::kLineBreak, from);
      lineStart_ = true;
      return;
    }
    if (std::size_t n = jsSpaceAt(s_, i_)) {
      i_ += n;
      return;
    }
    const char c = s_[i_];
    const std::string_view rest = s_.substr(i_);
    if (rest.starts_with("//") || rest.starts_with("<!--") ||
        (lineStart_ && rest.starts_with("-->"))) {
      while (i_ < s_.size() && !lineBreakAt(s_, i_)) ++i_;
      add(JsKind::kComment, from);
      return;
    }
    if (rest.starts_with("/*")) {
      const std::size_t end = s_.find("*/", i_ + 2);
      i_ = end == std::string_view::npos ? s_.size() : end + 2;
      // A block comment that spans lines counts as a line start for the "-->" rule above. An
      // unterminated one runs to the end of the input and becomes an error token.
      bool multiLine = false;
      for (std::size_t k = from; k < i_; ++k) multiLine = multiLine || lineBreakAt(s_, k);
      add(end == std::string_view::npos ? JsKind::kError : JsKind::kComment, from);
      if (multiLine) lineStart_ = true;
      return;
    }
    if (c == '"' || c == '\'') {
      stringLiteral(c);
      return;
    }
    if (c == '`') {
      ++i_;
      templateChars(from);
      return;
    }
    // Has to come before the punctuators, because this "}" resumes the template text. An object
    // literal inside the substitution pushes its own bracket, so its "}" does not match here.
    if (c == '}' && !opens_.empty() && opens_.back() == Open::kTemplateSub) {
      opens_.pop_back();
      ++i_;
      templateChars(from);
      return;
    }
    if (isDigit(c) || (c == '.' && i_ + 1 < s_.size() && isDigit(s_[i_ + 1]))) {
      ++i_;
      while (i_ < s_.size()) {
        const char d = s_[i_];
        // Letters are accepted freely so that suffixes, hex digits and separators stay in the
        // token. A sign belongs to it only after an exponent: "1e+5" is one number, but "0x1e+5"
        // is "0x1e", "+" and "5".
        if (isAlnum(d) || d == '_' || d == '.') {
          ++i_;
        } else if ((d == '+' || d == '-') && (lower(s_[i_ - 1]) == 'e') &&
                   !(s_.substr(from, 2) == "0x" || s_.substr(from, 2) == "0X")) {
          ++i_;
        } else {
          break;
        }
      }
      add(JsKind::kNumber, from);
      return;
    }
    if (identPart(s_, i_)) {
      while (i_ < s_.size() && identPart(s_, i_)) ++i_;
      add(JsKind::kIdent, from);
      return;
    }
    // When a regular expression is not possible here, "/" falls through to the table and is read
    // as "/" or "/=".
    if (c == '/' && regexOk_) {
      regexLiteral(from);
      return;
    }
    for (std::string_view p : kPuncts) {
      if (!rest.starts_with(p)) continue;
      // In "a?.5:1" the "?" is the conditional operator and ".5" a number, so "?." is passed over
      // when a digit follows and the single "?" matches later.
      if (p == "?." && rest.size() > 2 && isDigit(rest[2])) continue;
      i_ += p.size();
      punct(p, from);
      return;
    }
    ++i_;
    add(JsKind::kError, from);
  }

  void punct(std::string_view p, std::size_t from) {
    if (p == "(") {
      const JsToken* prev = out_.empty() ? nullptr : &out_.back();
      for (auto it = out_.rbegin(); it != out_.rend(); ++it)
        if (it->kind != JsKind::kComment && it->kind != JsKind::kLineBreak) {
          prev = &*it;
          break;
        }
      const bool cond = prev && prev->kind == JsKind::kIdent &&
                        (prev->text == "if" || prev->text == "while" || prev->text == "for" ||
                         prev->text == "with");
      opens_.push_back(cond ? Open::kParenCond : Open::kParen);
    } else if (p == "{") {
      opens_.push_back(braceIsBlock() ? Open::kBlock : Open::kObject);
    } else if (p == "[") {
      opens_.push_back(Open::kBracket);
    } else if (p == ")" || p == "}" || p == "]") {
      // Must be set before add, which reads lastClose_ to decide whether a regular expression may
      // follow. A closer with nothing open is treated as an ordinary parenthesis, so a "/" after
      // it divides.
      lastClose_ = opens_.empty() ? Open::kParen : opens_.back();
      if (!opens_.empty()) opens_.pop_back();
    }
    add(JsKind::kPunct, from);
  }

  void stringLiteral(char quote) {
    const std::size_t from = i_++;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == quote) {
        ++i_;
        add(JsKind::kString, from);
        return;
      }
      if (c == '\\') {
        ++i_;
        if (std::size_t n = lineBreakAt(s_, i_))
          i_ += n;
        else if (i_ < s_.size())
          ++i_;
        continue;
      }
      // The line break is left unread: the error token ends before it and the next step reads it
      // as a token of its own.
      if (c == '\n' || c == '\r') break;  // U+2028/9 may stand in a string
      ++i_;
    }
    add(JsKind::kError, from);
  }

  // After "`" or the "}" that ends a substitution: up to "`" or "${".
  void templateChars(std::size_t from) {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
        // May step past the end when the backslash is the last character, hence the clamp after
        // the loop.
        i_ += 2;
        continue;
      }
      if (c == '`') {
        ++i_;
        add(JsKind::kTemplate, from);
        return;
      }
      if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
        i_ += 2;
        // Marks the substitution as open so that its "}" leads back here. The token text ends in
        // "{", which is how regexAllowedAfter and jsLine tell it from the final piece.
        opens_.push_back(Open::kTemplateSub);
        add(JsKind::kTemplate, from);
        return;
      }
      ++i_;
    }
    i_ = std::min(i_, s_.size());
    add(JsKind::kError, from);
  }

  void regexLiteral(std::size_t from) {
    ++i_;
    // Inside a character class "/" does not end the literal: "/[/]/" is one token. The name
    // characters after the closing "/" are the flags.
    bool inClass = false;
    while (i_ < s_.size()) {
      if (lineBreakAt(s_, i_)) break;
      const char c = s_[i_];
      if (c == '\\') {
        ++i_;
        if (i_ < s_.size() && !lineBreakAt(s_, i_)) ++i_;
        continue;
      }
      if (c == '[') inClass = true;
      if (c == ']') inClass = false;
      ++i_;
      if (c == '/' && !inClass) {
        while (i_ < s_.size() && identPart(s_, i_)) ++i_;
        add(JsKind::kRegExp, from);
        return;
      }
    }
    add(JsKind::kError, from);
  }

  std::string_view s_;
  std::size_t i_ = 0;
  // Whether a "/" at this point may start a regular expression. It starts out true because a
  // script may begin with one.
  bool regexOk_ = true;
  // True until a token other than a comment or line break has appeared on the line; only then does
  // "-->" stop being a comment.
  bool lineStart_ = true;
  Open lastClose_ = Open::kParen;
  // Brackets still open, innermost last. Any closer pops one entry without a check that the two
  // kinds fit.
  std::vector<Open> opens_;
  std::vector<JsToken> out_;
};

}  // namespace

std::vector<JsToken> tokenizeJs(std::string_view src) { return JsTokenizer(src).run(); }

// ---------------------------------------------------------------------------------------
// CSS.

namespace {

// The character a CSS escape at `i` (a backslash) stands for; moves `i` past it: up to six
// hex digits and one white space after them, or any other single character.
std::string cssEscape(std::string_view s, std::size_t& i) {
  ++i;
  if (i >= s.size()) return "";
  if (!isHex(s[i])) {
    // An escaped newline continues the string and contributes nothing.
    if (s[i] == '\n') {
      ++i;
      return "";
    }
    return std::string(1, s[i++]);
  }
  std::uint32_t cp = 0;
  // Six hex digits give at most 0xFFFFFF, which fits in 32 bits. Example: "\6A avascript" yields
  // "j", the one space is swallowed, and the caller goes on with "avascript".
  for (int n = 0; n < 6 && i < s.size() && isHex(s[i]); ++n, ++i)
    cp = cp * 16 + (isDigit(s[i]) ? s[i] - '0' : lower(s[i]) - 'a' + 10);
  if (i < s.size() && isHtmlSpace(s[i])) ++i;
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  std::string out;
  util::appendUtf8(out, static_cast<char32_t>(cp));
  return out;
}

}  // namespace

// Lists the shape of a style sheet: brackets, ":" and ";", at-rules, functions, strings and
// comments. Names and numbers that call no function add no entry, so a changed color word does not
// show. The decoded content of each url() goes to `urls` if that is not null.
std::vector<std::string> cssStructure(std::string_view s, std::vector<std::string>* urls) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto identAt = [&](std::size_t k) {
    return k < s.size() && (isAlnum(s[k]) || s[k] == '-' || s[k] == '_' || s[k] == '\\' ||
                            static_cast<unsigned char>(s[k]) >= 0x80);
  };
  auto readIdent = [&]() {
    std::string id;
    while (identAt(i)) {
      if (s[i] == '\\') {
        id += s[i++];
        if (i < s.size() && s[i] != '\n') id += s[i++];
        continue;
      }
      id += lower(s[i++]);
    }
    return id;
  };
  // Starts on the opening quote. Returns false at a bare line break, leaving it unread, so what
  // follows is read as normal CSS again.
  auto readString = [&](std::string* content) {
    const char q = s[i++];
    while (i < s.size()) {
      const char c = s[i];
      if (c == q) {
        ++i;
        return true;
      }
      if (c == '\n' || c == '\r' || c == '\f') return false;
      if (c == '\\') {
        std::string decoded = cssEscape(s, i);
        if (content) *content += decoded;
        continue;
      }
      if (content) *content += c;
      ++i;
    }
    return true;  // a string cut off by the end still ends there
  };
  while (i < s.size()) {
    const char c = s[i];
    if (s.substr(i, 2) == "/*") {
      const std::size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
      out.push_back("comment");
    } else if (s.substr(i, 4) == "<!--") {
      i += 4;
      out.push_back("<!--");
    } else if (s.substr(i, 3) == "-->") {
      i += 3;
      out.push_back("-->");
    } else if (c == '"' || c == '\'') {
      out.push_back(readString(nullptr) ? "string" : "bad-string");
    } else if (c == '@') {
      ++i;
      out.push_back("@" + readIdent());
    } else if (identAt(i) && !(c == '-' && !identAt(i + 1) && i + 1 < s.size())) {
      const std::string id = readIdent();
      if (i < s.size() && s[i] == '(') {
        ++i;
        if (id == "url") {
          std::size_t k = i;
          while (k < s.size() && isHtmlSpace(s[k])) ++k;
          // The quoted form stops after the string, so its ")" comes out as a separate entry. The
          // unquoted form below consumes the ")" itself.
          if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {
            i = k;
            std::string content;
            out.push_back(readString(&content) ? "url(string" : "url(bad-string");
            if (urls) urls->push_back(content);
            continue;
          }
          std::string content;
          bool bad = false;
          while (i < s.size() && s[i] != ')') {
            // A quote or "(" makes an unquoted URL invalid, but reading goes on to the next ")"
            // and the content is still recorded.
            if (s[i] == '"' || s[i] == '\'' || s[i] == '(') bad = true;
            if (s[i] == '\\') {
              content += cssEscape(s, i);
              continue;
            }
            content += s[i++];
          }
          if (i < s.size()) ++i;
          out.push_back(bad ? "bad-url" : "url()");
          if (urls) urls->push_back(content);
        } else {
          out.push_back("fn " + id + "(");
        }
      }
    } else if (c == '{' || c == '}' || c == '(' || c == ')' || c == '[' || c == ']' || c == ';' ||
               c == ':') {
      out.push_back(std::string(1, c));
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// URLs.

std::string urlScheme(std::string_view value) {
  std::size_t b = 0, e = value.size();
  while (b < e && static_cast<unsigned char>(value[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(value[e - 1]) <= 0x20) --e;
  std::string url;
  for (std::size_t i = b; i < e; ++i)
    if (value[i] != '\t' && value[i] != '\n' && value[i] != '\r') url += value[i];
  if (url.empty() || !isAlpha(url[0])) return "";
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return lowerAscii(url.substr(0, i));
    if (!isAlnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return "";
}

bool dangerousScheme(std::string_view scheme) {
  return scheme == "javascript" || scheme == "vbscript" || scheme == "data";
}

// ---------------------------------------------------------------------------------------
// Structure.

namespace {

// Attributes whose value addTag reads as one or more URLs. The list is matched in lower case, as
// the tokenizer delivers names.
bool isUrlAttr(std::string_view n) {
  static constexpr std::string_view kUrlAttrs[] = {
      "href",     "src",  "action",     "formaction",  "xlink:href", "data",
      "poster",   "cite", "background", "codebase",    "longdesc",   "usemap",
      "manifest", "icon", "profile",    "classid",     "archive",    "lowsrc",
      "dynsrc",   "ping", "srcset",     "imagesrcset", "xml:base",   "itemtype"};
  return std::find(std::begin(kUrlAttrs), std::end(kUrlAttrs), n) != std::end(kUrlAttrs);
}

// Elements that can change another attribute over time, so their values, to, from and by
// attributes may end up as a URL.
bool isSvgAnimation(std::string_view n) {
  return n == "animate" || n == "set" || n == "animatemotion" || n == "animatetransform" ||
         n == "animatecolor" || n == "discard";
}

// The pieces of a URL list attribute that each start a URL.
std::vector<std::string> urlItems(std::string_view attr, std::string_view v) {
  std::vector<std::string> items;
  // Runs one index past the end so that the last piece is added too. Empty pieces are harmless, as
  // their scheme is "". A srcset piece such as " data:x 2x" keeps its descriptor, since urlScheme
  // trims the front and stops at the colon.
  auto split = [&](std::string_view seps) {
    std::size_t b = 0;
    for (std::size_t i = 0; i <= v.size(); ++i)
      if (i == v.size() || seps.find(v[i]) != std::string_view::npos) {
        items.emplace_back(v.substr(b, i - b));
        b = i + 1;
      }
  };
  if (attr == "srcset" || attr == "imagesrcset")
    split(",");
  else if (attr == "ping" || attr == "archive")
    split(" \t\n\f\r");
  else if (attr == "values")
    split(";");
  else
    items.emplace_back(v);
  return items;
}

// Names, punctuators and error text appear in full, so a change in them changes the structure.
// Numbers, strings, patterns and comments are shown by kind only, so their content may differ.
std::string jsLine(const JsToken& t) {
  switch (t.kind) {
    case JsKind::kIdent:
      return "js ident " + t.text;
    case JsKind::kPunct:
      return "js punct " + t.text;
    case JsKind::kNumber:
      return "js number";
    case JsKind::kString:
      return "js string";
    case JsKind::kTemplate:
      return std::string("js template") + (t.text.back() == '{' ? " ${" : "");
    case JsKind::kRegExp:
      return "js regexp";
    case JsKind::kComment:
      return "js comment";
    case JsKind::kLineBreak:
      return "js line break";
    case JsKind::kError:
      return "js error " + t.text;
  }
  return "js ?";
}

std::string nsPrefix(Ns ns) { return ns == Ns::kSvg ? "svg:" : ns == Ns::kMath ? "math:" : ""; }

void build(std::string_view doc, const std::string& indent, Structure& st, int depth);

void addJs(std::string_view src, const std::string& indent, Structure& st) {
  for (const JsToken& t : tokenizeJs(src)) st.lines.push_back(indent + jsLine(t));
}

void addCss(std::string_view src, const std::string& indent, const std::string& where,
            Structure& st) {
  std::vector<std::string> urls;
  for (const std::string& l : cssStructure(src, &urls)) st.lines.push_back(indent + "css " + l);
  // Only the scheme is recorded, together with the place, so compareRenders can judge the URL
  // without its content.
  for (const std::string& u : urls) st.urls.push_back({where + " url()", urlScheme(u)});
}

// Adds a line for the tag and one for each attribute, and expands values that are code, styles or
// documents of their own. The order of the tests matters: a name starting with "on" is read as
// script before anything else is considered.
void addTag(const HtmlToken& t, const std::string& indent, Structure& st, int depth) {
  const std::string tagName = nsPrefix(t.ns) + t.name;
  st.lines.push_back(indent + "<" + tagName + (t.selfClosing ? " /" : ""));
  const std::string inner = indent + "    ";
  for (const HtmlAttr& a : t.attrs) {
    // The "@" as the first character after the indentation marks attribute lines; compareRenders
    // relies on it to recognize them.
    st.lines.push_back(indent + "  @" + a.name);
    const std::string where = tagName + "@" + a.name;
    if (a.name.starts_with("on")) {
      addJs(a.value, inner, st);
    } else if (a.name == "style") {
      addCss(a.value, inner, where, st);
    } else if (a.name == "srcdoc" && t.ns == Ns::kHtml) {
      st.lines.push_back(inner + "srcdoc {");
      build(a.value, inner + "  ", st, depth + 1);
      st.lines.push_back(inner + "}");
    } else if (isUrlAttr(a.name) ||
               (t.ns == Ns::kSvg && isSvgAnimation(t.name) &&
                (a.name == "values" || a.name == "to" || a.name == "from" || a.name == "by"))) {
      for (const std::string& item : urlItems(a.name, a.value))
        st.urls.push_back({where, urlScheme(item)});
    }
  }
}

void build(std::string_view doc, const std::string& indent, Structure& st, int depth) {
  // The page itself is depth 0, so eight levels of nested srcdoc are expanded and a ninth leaves
  // just this line. That bounds the recursion.
  if (depth > 8) {
    st.lines.push_back(indent + "(nested too deep)");
    return;
  }
  const std::vector<HtmlToken> tokens = tokenizeHtml(doc);
  // An svg/math script or style gathers its text up to its end tag.
  std::string foreignText;
  std::string foreignOpen;
  for (const HtmlToken& t : tokens) {
    switch (t.kind) {
      case HtmlKind::kStartTag:
        addTag(t, indent, st, depth);
        // Only foreign elements need this: for HTML ones the tokenizer delivers the body as one
        // text token labelled with the element's name. A self-closing foreign element has no body.
        if (t.ns != Ns::kHtml && !t.selfClosing && (t.name == "script" || t.name == "style")) {
          foreignOpen = t.name;
          foreignText.clear();
        }
        break;
      case HtmlKind::kEndTag:
        if (!foreignOpen.empty() && t.name == foreignOpen) {
          if (foreignOpen == "script")
            addJs(foreignText, indent + "    ", st);
          else
            addCss(foreignText, indent + "    ", "svg:style", st);
          foreignOpen.clear();
        }
        st.lines.push_back(indent + "</" + t.name);
        break;
      case HtmlKind::kComment:
        st.lines.push_back(indent + "<!--");
        break;
      case HtmlKind::kDoctype:
        st.lines.push_back(indent + "<!doctype");
        break;
      case HtmlKind::kText:
        // Other text, such as paragraphs or a title, adds no line; that is what lets two renders
        // carry different values.
        if (t.rawParent == "script") {
          addJs(t.text, indent + "    ", st);
        } else if (t.rawParent == "style") {
          addCss(t.text, indent + "    ", "style", st);
        } else if (!foreignOpen.empty()) {
          foreignText += t.text;
        }
        break;
    }
  }
  // Handles a foreign script or style whose end tag never came, so its content still counts.
  if (!foreignOpen.empty()) {
    if (foreignOpen == "script")
      addJs(foreignText, indent + "    ", st);
    else
      addCss(foreignText, indent + "    ", "svg:style", st);
  }
}

// A name a value may print in place of a benign word: nothing that runs script, styles,
// nests a document or loads a URL.
bool harmlessAttrName(std::string_view n) {
  if (n.empty() || n.starts_with("on") || n == "style" || n == "srcdoc" || isUrlAttr(n) ||
      n == "values" || n == "to" || n == "from" || n == "by" || n == "attributename" || n == "is" ||
      n == "xmlns" || n.starts_with("xmlns:"))
    return false;
  // Letters, digits and three marks only, so a name holding a quote, "<" or "=" is refused as a
  // sign of broken markup.
  return std::all_of(n.begin(), n.end(),
                     [](char c) { return isAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

}  // namespace

Structure structureOf(std::string_view doc) {
  Structure st;
  build(doc, "", st, 0);
  return st;
}

// Returns "" if the hostile render has the same structure as the benign one, else a message for
// the first difference. Lines are compared by position; the URL check follows only when they
// agree, since matching URLs by index needs equal structure.
std::string compareRenders(std::string_view benign, std::string_view hostile,
                           const std::vector<std::string>& benignWords) {
  const Structure a = structureOf(benign);
  const Structure b = structureOf(hostile);
  // Shows up to three lines before the given one and two after it, benign on the left and hostile
  // on the right, with ">" at the difference and "(end)" where a list has run out.
  auto context = [&](std::size_t at) {
    std::string s;
    const std::size_t from = at > 3 ? at - 3 : 0;
    for (std::size_t i = from; i < at + 3; ++i) {
      s += "\n    " + std::string(i == at ? "> " : "  ");
      s += (i < a.lines.size() ? a.lines[i] : "(end)") + "  |  " +
           (i < b.lines.size() ? b.lines[i] : "(end)");
    }
    return s;
  };
  const std::size_t n = std::max(a.lines.size(), b.lines.size());
  std::size_t valueNames = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= a.lines.size() || i >= b.lines.size())
      return "structure differs at line " + std::to_string(i) + " (benign | hostile):" + context(i);
    const std::string& x = a.lines[i];
    const std::string& y = b.lines[i];
    if (x == y) continue;
    // An attribute name that a value printed.
    const std::size_t at = x.find('@');
    // Both lines must be attributes at the same indentation: the benign line up to its "@" has to
    // be a prefix of the hostile one. If a benign word occurs in the name, as in "@word" against
    // "@foo", the name came from a value and is judged by harmlessAttrName.
    const bool attrLine = at != std::string::npos && x.find_first_not_of(' ') == at &&
                          y.size() > at && y.compare(0, at + 1, x, 0, at + 1) == 0;
    if (attrLine && std::any_of(benignWords.begin(), benignWords.end(), [&](const std::string& w) {
          return x.find(w, at) != std::string::npos;
        })) {
      if (harmlessAttrName(std::string_view(y).substr(at + 1))) {
        ++valueNames;
        continue;
      }
      return "a value printed the attribute name " + y.substr(at + 1) + ":" + context(i);
    }
    return "structure differs at line " + std::to_string(i) + " (benign | hostile):" + context(i);
  }
  for (std::size_t i = 0; i < b.urls.size(); ++i) {
    const Structure::Url& u = b.urls[i];
    if (!dangerousScheme(u.scheme)) continue;
    // A dangerous scheme is accepted where the benign page has the same one at the same index, as
    // it is then part of the page itself. After a swapped attribute name the two URL lists may no
    // longer line up, so it is reported regardless.
    if (valueNames == 0 && i < a.urls.size() && a.urls[i].scheme == u.scheme) continue;
    return "a value made a " + u.scheme + ": URL in " + u.where;
  }
  return "";
}

}  // namespace oracle
