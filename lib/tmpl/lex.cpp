/*
 * Splits template source into text and action tokens in one left-to-right pass. `run` looks for
 * each `{{`, emits the text before it and hands the inside to `lexAction`, which emits tokens up
 * to the closing delimiter and reports where to resume. Trimming crosses that boundary: a left
 * marker shortens the text just found, while a right marker sets a flag that `run` applies to the
 * text that follows. The first fault ends the pass, and `lex` then returns the error without
 * tokens.
 */
#include "tmpl/lex.hpp"

#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace tmpl::detail {

namespace {

// Plain comparisons keep these tests independent of the locale and of the signedness of char: a
// byte of a multi-byte UTF-8 character matches none of them.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decodes the body of a double-quoted string; false on a bad escape.
bool unquote(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash needs a character after it. From here `i` stands on the escape letter.
    if (++i >= s.size()) return false;
    char e = s[i];
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
      case '"':
      case '\'':
        out += e;
        break;
      case 'x':
      case 'u':
      case 'U': {
        std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n >= s.size()) return false;
        std::uint32_t v = 0;
        for (std::size_t k = 1; k <= n; ++k) {
          if (i + k >= s.size()) return false;
          int h = util::hexValue(s[i + k]);
          if (h < 0) return false;
          v = v * 16 + static_cast<std::uint32_t>(h);
        }
        i += n;
        if (e == 'x')
          out += static_cast<char>(v);
        else
          util::appendUtf8(out, v);
        break;
      }
      default:
        // An octal escape takes exactly three digits, the first being `e` itself, so `i` moves on
        // by only two. `\101` gives 65, the letter A; `\400` would be 256, which does not fit a
        // byte, and is refused.
        if (e >= '0' && e <= '7') {
          if (i + 2 >= s.size()) return false;
          int v = 0;
          for (std::size_t k = 0; k < 3; ++k) {
            char d = s[i + k];
            if (d < '0' || d > '7') return false;
            v = v * 8 + (d - '0');
          }
          if (v > 255) return false;
          out += static_cast<char>(v);
          i += 2;
          break;
        }
        return false;
    }
  }
  return true;
}

// Parses an integer literal: optional sign, then 0x/0o/0b prefixed or decimal digits.
// Returns false with `overflow` set when the digits are fine but the value does not fit.
bool parseNumber(std::string_view s, std::int64_t& out, bool& overflow) {
  overflow = false;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // Only a letter after the 0 changes the base, so `010` is decimal 10. A bare `0x` leaves nothing
  // after the prefix and fails the empty check below.
  if (s.size() > 1 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') base = 16;
    if (p == 'o' || p == 'O') base = 8;
    if (p == 'b' || p == 'B') base = 2;
    if (base != 10) s.remove_prefix(2);
  }
  if (s.empty()) return false;
  std::uint64_t v = 0;
  // The magnitude is gathered unsigned. The negative side reaches one further, so
  // -9223372036854775808 is accepted and 9223372036854775808 is not.
  const std::uint64_t limit = neg ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  for (char c : s) {
    int d = util::hexValue(c);
    if (d < 0 || d >= base) return false;
    // Tests whether v * base + d exceeds the limit without computing it, as the product could
    // wrap. With limit 9223372036854775807, v = 922337203685477580 and d = 8, the right side is
    // 922337203685477579, so this overflows.
    if (v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      overflow = true;
    } else {
      v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
  }
  if (overflow) return false;
  // Negating in unsigned arithmetic is defined even for v = 2^63, where negating a signed value
  // would overflow.
  out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

// Makes a byte printable for an error message: control and non-ASCII bytes become hex escapes, so
// the message does not carry a lone piece of a UTF-8 character.
std::string showByte(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string(1, c);
  std::string s = "\\x";
  util::appendHexByte(s, u);
  return s;
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  // Tokenizes the whole source; on failure `errorAt` holds the offset of the fault.
  bool run(std::vector<Token>& out) {
    std::size_t i = 0;
    bool trimNext = false;
    while (i < src_.size()) {
      std::size_t open = src_.find("{{", i);
      std::size_t textEnd = open == std::string_view::npos ? src_.size() : open;
      std::size_t textStart = i;
      bool trimLeft = false;
      std::size_t actionStart = textEnd + 2;
      // `{{-` is a trim marker only with whitespace after it; `{{-3}}` is an action holding the
      // number -3.
      if (open != std::string_view::npos && open + 3 < src_.size() && src_[open + 2] == '-' &&
          isSpace(src_[open + 3])) {
        trimLeft = true;
        actionStart = open + 4;
      }
      std::size_t a = textStart, b = textEnd;
      if (trimNext)
        while (a < b && isSpace(src_[a])) ++a;
      if (trimLeft)
        while (b > a && isSpace(src_[b - 1])) --b;
      // Text left empty by trimming, or by two adjacent actions, yields no token.
      if (b > a) {
        Token t;
        t.t = Tok::kText;
        t.off = a;
        t.end = b;
        t.val.assign(src_.substr(a, b - a));
        out.push_back(std::move(t));
      }
      trimNext = false;
      if (open == std::string_view::npos) break;
      // A comment is the whole action.
      std::size_t c = actionStart;
      if (trimLeft) {
        while (c < src_.size() && isSpace(src_[c])) ++c;
      }
      if (src_.substr(c, 2) == "/*") {
        std::size_t close = src_.find("*/", c + 2);
        if (close == std::string_view::npos) return fail(open, "unclosed comment");
        std::size_t k = close + 2;
        if (src_.substr(k, 2) == "}}") {
          i = k + 2;
        } else {
          std::size_t s = k;
          while (s < src_.size() && isSpace(src_[s])) ++s;
          if (s > k && src_.substr(s, 3) == "-}}") {
            i = s + 3;
            trimNext = true;
          } else {
            return fail(close, "comment ends before closing delimiter");
          }
        }
        continue;
      }
      Token left;
      left.t = Tok::kLeft;
      left.off = open;
      left.end = actionStart;
      out.push_back(std::move(left));
      // Kept so that an unclosed action is reported at its `{{` and not at the end of the source.
      actionOpen_ = open;
      if (!lexAction(actionStart, out, i, trimNext)) return false;
    }
    Token eof;
    eof.t = Tok::kEof;
    eof.off = eof.end = src_.size();
    out.push_back(std::move(eof));
    return true;
  }

  std::size_t errorAt = 0;
  std::string error;

 private:
  bool fail(std::size_t at, std::string msg) {
    errorAt = at;
    error = std::move(msg);
    return false;
  }

  // Lexes from `i` to the closing delimiter; sets `next` past it.
  bool lexAction(std::size_t i, std::vector<Token>& out, std::size_t& next, bool& trimNext) {
    bool space = false;
    while (true) {
      std::size_t s = i;
      while (i < src_.size() && isSpace(src_[i])) ++i;
      // Stored on the next token, because the parser needs it to tell `$x.A`, a field of $x, from
      // `$x .A`, two operands.
      space = i > s;
      if (i >= src_.size()) return fail(actionOpen_, "unclosed action");
      // Tested before signs and numbers, since this '-' belongs to the delimiter. Without
      // whitespace before it, as in `{{3-}}`, the '-' is an unexpected character.
      if (space && src_.substr(i, 3) == "-}}") {
        push(out, Tok::kRight, i, i + 3, space);
        next = i + 3;
        trimNext = true;
        return true;
      }
      if (src_.substr(i, 2) == "}}") {
        push(out, Tok::kRight, i, i + 2, space);
        next = i + 2;
        return true;
      }
      char c = src_[i];
      std::size_t start = i;
      switch (c) {
        case '|':
          push(out, Tok::kPipe, i, i + 1, space);
          ++i;
          continue;
        case '(':
          push(out, Tok::kLParen, i, i + 1, space);
          ++i;
          continue;
        case ')':
          push(out, Tok::kRParen, i, i + 1, space);
          ++i;
          continue;
        case ',':
          push(out, Tok::kComma, i, i + 1, space);
          ++i;
          continue;
        case '=':
          push(out, Tok::kAssign, i, i + 1, space);
          ++i;
          continue;
        case ':':
          if (i + 1 < src_.size() && src_[i + 1] == '=') {
            push(out, Tok::kDeclare, i, i + 2, space);
            i += 2;
            continue;
          }
          return fail(i, "expected :=");
        case '"': {
          ++i;
          while (i < src_.size() && src_[i] != '"') {
            if (src_[i] == '\n') return fail(start, "unterminated quoted string");
            // Steps over the escaped character, so that `\"` does not end the string. A backslash
            // at the very end can carry `i` past the source, which the check after the loop
            // catches.
            if (src_[i] == '\\') ++i;
            ++i;
          }
          if (i >= src_.size()) return fail(start, "unterminated quoted string");
          ++i;
          Token& t = push(out, Tok::kString, start, i, space);
          if (!unquote(t.val, src_.substr(start + 1, i - start - 2)))
            return fail(start, "invalid escape in " + std::string(src_.substr(start, i - start)));
          continue;
        }
        case '`': {
          // Raw strings run to the next backquote and are copied as they stand, newlines and
          // backslashes included.
          std::size_t close = src_.find('`', i + 1);
          if (close == std::string_view::npos) return fail(start, "unterminated raw quoted string");
          i = close + 1;
          Token& t = push(out, Tok::kString, start, i, space);
          t.val.assign(src_.substr(start + 1, close - start - 1));
          continue;
        }
        case '.':
          if (i + 1 < src_.size() && isIdentStart(src_[i + 1])) {
            ++i;
            while (i < src_.size() && isIdentChar(src_[i])) ++i;
            Token& t = push(out, Tok::kField, start, i, space);
            t.val.assign(src_.substr(start + 1, i - start - 1));
          } else if (i + 1 < src_.size() && isDigit(src_[i + 1])) {
            // A literal such as `.5` is no integer, so this call fails, with the whole literal in
            // the message.
            return number(start, out, i, space);
          } else {
            push(out, Tok::kDot, i, i + 1, space);
            ++i;
          }
          continue;
        case '$': {
          ++i;
          while (i < src_.size() && isIdentChar(src_[i])) ++i;
          Token& t = push(out, Tok::kVar, start, i, space);
          // The name keeps its `$`, as the parser's variable list does; a field's name loses its
          // dot.
          t.val.assign(src_.substr(start, i - start));
          continue;
        }
        default:
          break;
      }
      if (isDigit(c) || ((c == '-' || c == '+') && i + 1 < src_.size() && isDigit(src_[i + 1]))) {
        if (!number(start, out, i, space)) return false;
        continue;
      }
      if (isIdentStart(c)) {
        while (i < src_.size() && isIdentChar(src_[i])) ++i;
        Token& t = push(out, Tok::kIdent, start, i, space);
        t.val.assign(src_.substr(start, i - start));
        continue;
      }
      return fail(i, "unexpected character '" + showByte(c) + "' in action");
    }
  }

  bool number(std::size_t start, std::vector<Token>& out, std::size_t& i, bool space) {
    i = start;
    if (src_[i] == '-' || src_[i] == '+') ++i;
    while (i < src_.size() && (isIdentChar(src_[i]) || src_[i] == '.')) ++i;
    std::string_view text = src_.substr(start, i - start);
    std::int64_t v = 0;
    bool overflow = false;
    if (!parseNumber(text, v, overflow)) {
      if (overflow) return fail(start, "integer out of range: " + std::string(text));
      return fail(start, "bad number syntax: \"" + std::string(text) + "\"");
    }
    Token& t = push(out, Tok::kInt, start, i, space);
    t.num = v;
    return true;
  }

  // The returned reference points into `out` and holds only until the next push.
  Token& push(std::vector<Token>& out, Tok t, std::size_t off, std::size_t end, bool space) {
    Token& tok = out.emplace_back();
    tok.t = t;
    tok.off = off;
    tok.end = end;
    tok.spaceBefore = space;
    return tok;
  }

  std::string_view src_;
  std::size_t actionOpen_ = 0;
};

}  // namespace

LexResult lex(std::string_view src) {
  LexResult r;
  Lexer lexer(src);
  if (!lexer.run(r.tokens)) {
    // Drops the tokens gathered before the fault, so a result carries either tokens or an error.
    r.tokens.clear();
    r.error = std::move(lexer.error);
    r.errorAt = lexer.errorAt;
  }
  return r;
}

}  // namespace tmpl::detail
