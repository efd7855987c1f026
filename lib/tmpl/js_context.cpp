/*
 * Reads script text token by token to find what a place after it stands in: code, a string, a
 * regular expression, a comment or a template literal. The whole reading state travels in the
 * Context, taken by value and returned changed, so the result of one run can start the next. Much
 * of the work is telling a '/' that divides from one that opens a regular expression: tokens of
 * code leave their verdict in slash, jsFlags carries what the next token must know of the last,
 * and jsStack holds the kinds of the open brackets. Where the text leaves two readings open, the
 * run ends in an error context instead of a guess.
 */
#include "tmpl/js_context.hpp"

#include <cstddef>
#include <cstdint>

#include "tmpl/chars.hpp"

namespace tmpl {

namespace detail {

namespace {

// Every byte from 0x80 up counts, so names in UTF-8 stay whole. The bytes of non-ASCII spaces pass
// too, which is why callers also ask jsSpaceAt.
bool isJsWordChar(char c) {
  return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Words after which a "/" starts a regular expression rather than a division.
bool isRegexpKeyword(std::string_view w) {
  static constexpr std::string_view kWords[] = {"return", "typeof",     "case",  "do",   "else",
                                                "in",     "instanceof", "new",   "void", "delete",
                                                "throw",  "yield",      "await", "of"};
  for (std::string_view k : kWords)
    if (w == k) return true;
  return false;
}

// The ')' that closes the head of these statements is followed by a statement, so a '/' there
// starts a regular expression, as in "if (a) /b/.test(c)".
bool isHeadKeyword(std::string_view w) {
  return w == "if" || w == "while" || w == "for" || w == "with";
}

// Needs jsDepth from 1 to kJsStackSlots: at 0 the shift would be negative, and past the slots it
// would reach beyond the 32 bits.
JsBracket topBracket(const Context& c) {
  return static_cast<JsBracket>((c.jsStack >> (2 * (c.jsDepth - 1))) & 3u);
}

static_assert(static_cast<unsigned>(JsBracket::kSubstitution) < 4, "two bits hold a bracket");

// Opens a bracket; past kJsStackSlots only the count is kept.
void pushBracket(Context& c, JsBracket b) {
  if (c.jsDepth < kJsStackSlots) {
    c.jsStack &= ~(3u << (2 * c.jsDepth));
    c.jsStack |= static_cast<std::uint32_t>(b) << (2 * c.jsDepth);
  }
  // The count stops at 255, since wrapping to 0 would read as no bracket open.
  if (c.jsDepth < 255) ++c.jsDepth;
}

// Needs an open bracket. The freed slot is zeroed because Context equality compares jsStack whole:
// after "({" it is 8 with depth 2, and closing the '{' brings back 0 with depth 1, the same as
// after "(" alone.
void popBracket(Context& c) {
  --c.jsDepth;
  if (c.jsDepth < kJsStackSlots) c.jsStack &= ~(3u << (2 * c.jsDepth));
}

// Needs i inside s. The two three-byte sequences are U+2028 and U+2029, which end a line in script
// as a newline does.
bool lineTerminatorAt(std::string_view s, std::size_t i) {
  return s[i] == '\n' || s[i] == '\r' || s.substr(i, 3) == "\xE2\x80\xA8" ||
         s.substr(i, 3) == "\xE2\x80\xA9";
}

// The length of the white space or line terminator of script at s[i] (0 when none): the
// ASCII ones, and U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
// and U+FEFF, which script reads as space too.
std::size_t jsSpaceAt(std::string_view s, std::size_t i) {
  // Reads 0 past the end, so a sequence cut off by the end of the text matches no space.
  const auto b = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && b(1) == 0xA0) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  if (c == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;
  return 0;
}

}  // namespace

Context followScript(Context c, std::string_view s) {
  // The text before ended in a word and this one goes on with a word character, as "va" and "r x"
  // around an action: what the printed value would join to is not decidable. The empty test also
  // guards s[0].
  if (!s.empty() && c.state == State::kJs && (c.jsFlags & kJsWordOpen) && isJsWordChar(s[0]) &&
      jsSpaceAt(s, 0) == 0)
    return errorContext("a word in script is split by a template action");
  // The bit matters only for the first character. Spaces leave jsFlags alone, so without this it
  // would outlive a text of spaces.
  if (c.state == State::kJs) c.jsFlags &= static_cast<std::uint8_t>(~kJsWordOpen);
  std::size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    switch (c.state) {
      case State::kJs: {
        if (const std::size_t space = jsSpaceAt(s, i)) {
          // Neither slash nor jsFlags changes here, so "if (" reads like "if(" and "a. b" like
          // "a.b".
          i += space;
          break;
        }
        // The flags describe the token just before. They are saved for this one to consult and
        // cleared, so that none lasts beyond the next token.
        const std::uint8_t flags = c.jsFlags;
        c.jsFlags = 0;
        if (ch == '"') {
          c.state = State::kJsDqString, ++i;
        } else if (ch == '\'') {
          c.state = State::kJsSqString, ++i;
        } else if (ch == '`') {
          c.state = State::kJsTemplate, ++i;
        } else if (ch == '/') {
          const char next = i + 1 < s.size() ? s[i + 1] : '\0';
          if (next == '/' || next == '*') {
            // A comment leaves the meaning of what stood before it as it was.
            c.jsFlags = flags & static_cast<std::uint8_t>(~kJsWordOpen);
            c.state = next == '/' ? State::kJsLineComment : State::kJsBlockComment, i += 2;
          } else if (c.slash == JsSlash::kRegexp) {
            c.state = State::kJsRegexp, ++i;
          } else if (c.slash == JsSlash::kDiv) {
            // A division wants another operand, which may itself be a regular expression.
            c.slash = JsSlash::kRegexp, ++i;
          } else {
            return errorContext(
                "a '/' in script where it may start a regular expression or divide");
          }
        } else if (s.substr(i, 4) == "<!--" || s.substr(i, 3) == "-->") {
          // Both also open comments in script, which this reading does not follow.
          return errorContext("'<!--' or '-->' in script");
        } else if (isJsWordChar(ch)) {
          const std::size_t start = i;
          while (i < s.size() && isJsWordChar(s[i]) && jsSpaceAt(s, i) == 0) ++i;
          const std::string_view word = s.substr(start, i - start);
          const bool property = (flags & kJsAfterDot) != 0;
          // Names and numbers can be divided, keywords such as return cannot. After a '.' even a
          // keyword is a property name: in "x.return / 2" the '/' divides.
          c.slash = !property && isRegexpKeyword(word) ? JsSlash::kRegexp : JsSlash::kDiv;
          if (!property && isHeadKeyword(word)) c.jsFlags |= kJsHead;
          // The word touches the end of the text, so the next run must check that it does not
          // continue it.
          if (i == s.size()) c.jsFlags |= kJsWordOpen;
        } else if (ch == '.') {
          c.jsFlags = kJsAfterDot;
          c.slash = JsSlash::kRegexp, ++i;
        } else if (ch == '(') {
          pushBracket(c, (flags & kJsHead) ? JsBracket::kHeadParen : JsBracket::kParen);
          c.slash = JsSlash::kRegexp, ++i;
        } else if (ch == '{') {
          pushBracket(c, JsBracket::kBrace);
          c.slash = JsSlash::kRegexp, ++i;
        } else if (ch == ')' || ch == '}') {
          ++i;
          if (c.jsDepth == 0) {
            c.slash = JsSlash::kUnknown;  // closes what this text did not open
            break;
          }
          if (c.jsDepth > kJsStackSlots) {
            // Past the slots the kind is lost. A '}' might end a substitution and lead back into a
            // template literal, so the state itself is in doubt; a ')' stays in code either way
            // and only leaves the '/' open.
            if (ch == '}') return errorContext("too many brackets open in script to follow");
            popBracket(c);
            c.slash = JsSlash::kUnknown;
            break;
          }
          const JsBracket top = topBracket(c);
          const bool paren = top == JsBracket::kParen || top == JsBracket::kHeadParen;
          if (paren != (ch == ')')) return errorContext("unbalanced brackets in script");
          popBracket(c);
          if (top == JsBracket::kSubstitution) {
            // slash needs no value here, as the backtick that closes the literal sets it.
            c.state = State::kJsTemplate;
          } else {
            // "f(a) / 2" divides, while after "if (a)" a statement begins. A '}' may end a block
            // or an object literal, which the stack does not tell apart.
            c.slash = top == JsBracket::kHeadParen ? JsSlash::kRegexp
                      : top == JsBracket::kParen   ? JsSlash::kDiv
                                                   : JsSlash::kUnknown;
          }
        } else if (ch == ']') {
          // Square brackets are not kept on the stack; a ']' ends an index or an array, and both
          // can be divided.
          c.slash = JsSlash::kDiv, ++i;
        } else if ((ch == '+' || ch == '-') && i + 1 < s.size() && s[i + 1] == ch) {
          // Taken as a postfix operator, as in "i++ / 2". Both characters go at once, since a lone
          // '+' would set kRegexp.
          c.slash = JsSlash::kDiv, i += 2;
        } else {
          // Other operators and punctuation, among them '[', ',' and ';', are followed by an
          // operand or a statement.
          c.slash = JsSlash::kRegexp, ++i;
        }
        break;
      }
      case State::kJsDqString:
      case State::kJsSqString: {
        const char quote = c.state == State::kJsDqString ? '"' : '\'';
        if (ch == '\\') {
          // Skips the escaped character, so that \" does not end the string. When the backslash is
          // the last character, i ends one past s.size(), which the test after the loop relies on.
          i += 2;
        } else {
          if (ch == quote) c.state = State::kJs, c.slash = JsSlash::kDiv;
          ++i;
        }
        break;
      }
      case State::kJsTemplate:
        if (ch == '\\') {
          i += 2;
        } else if (ch == '$' && i + 1 == s.size()) {
          // The next text could begin with '{' and make this a substitution. Returning here also
          // keeps the next test from reading past the end.
          return errorContext("a JS template literal holds '$' right before a template action");
        } else if (ch == '$' && s[i + 1] == '{') {
          // The bracket is pushed so that the matching '}', and not one of a block inside, returns
          // to the literal.
          pushBracket(c, JsBracket::kSubstitution);
          c.state = State::kJs, c.slash = JsSlash::kRegexp, i += 2;
        } else {
          if (ch == '`') c.state = State::kJs, c.slash = JsSlash::kDiv;
          ++i;
        }
        break;
      case State::kJsRegexp:
        if (ch == '\\') {
          i += 2;
        } else {
          if (ch == '/') c.state = State::kJs, c.slash = JsSlash::kDiv;
          // Inside a class a '/' is an ordinary character, so "/[/]/" ends at its last '/'.
          if (ch == '[') c.state = State::kJsRegexpClass;
          ++i;
        }
        break;
      case State::kJsRegexpClass:
        if (ch == '\\') {
          i += 2;
        } else {
          if (ch == ']') c.state = State::kJsRegexp;
          ++i;
        }
        break;
      case State::kJsLineComment:
        // A line comment ends at a line break; the slash meaning of the code before it stays.
        if (lineTerminatorAt(s, i)) c.state = State::kJs;
        ++i;
        break;
      case State::kJsBlockComment:
        if (ch == '*' && i + 1 == s.size()) {
          // A '/' opening the next text might or might not close the comment, depending on what
          // the action prints.
          return errorContext("a script comment ends in '*' right before a template action");
        } else if (ch == '*' && s[i + 1] == '/') {
          c.state = State::kJs, i += 2;
        } else {
          ++i;
        }
        break;
      default:
        // Only a context that was not in script to begin with gets here, and it goes back
        // unchanged.
        return c;
    }
  }
  // A backslash that the text ends in escapes what comes after the action.
  if (i > s.size()) return errorContext("script text ends in a backslash before a template action");
  return c;
}

// These are the states that followScript can move through; kError is not among them.
bool isScriptState(State s) {
  switch (s) {
    case State::kJs:
    case State::kJsDqString:
    case State::kJsSqString:
    case State::kJsRegexp:
    case State::kJsRegexpClass:
    case State::kJsLineComment:
    case State::kJsBlockComment:
    case State::kJsTemplate:
      return true;
    default:
      return false;
  }
}

}  // namespace detail

bool Context::inJsTemplate() const {
  if (state == State::kJsTemplate) return true;
  if (state != State::kJs) return false;
  // Looks at every recorded bracket, not just the innermost: after "${f(" the stack is 3 with
  // depth 2, and slot 0 still shows the substitution under the parenthesis.
  for (int k = 0; k < jsDepth && k < kJsStackSlots; ++k)
    if (((jsStack >> (2 * k)) & 3u) == static_cast<std::uint32_t>(JsBracket::kSubstitution))
      return true;
  return jsDepth > kJsStackSlots;  // unknown brackets may be substitutions
}

}  // namespace tmpl
