/*
 * Appends the text of template values to the caller's string. No error is returned: a bad format
 * shows up as a "%!" marker in the output itself. printfTo scans the format once from left to
 * right, gathers flags, width and precision into a fresh Spec for each verb, and hands it with the
 * next operand to formatOne. That chooses a rendering by verb and by the value's kind, and sends a
 * mismatch to badVerb. The two plain print functions need none of this and share only printArg
 * with it. No state outlives a call.
 */
#include "tmpl/funcs.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/quote.hpp"
#include "util/utf8.hpp"

namespace tmpl::detail {

namespace {

// Widths and precisions beyond this are cut to it, so that one verb cannot make megabytes.
constexpr int kMaxWidth = 10000;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes of "é" count
// as one and widths are measured in characters.
std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void printArg(std::string& out, const Value& v) {
  if (v.isNil())
    out += "<nil>";
  else
    v.print(out);
}

// Text already as wide as `width` is appended whole, never cut. `fill` applies only on the left;
// padding on the right is spaces, since zeros after a number would change its value.
void appendPadded(std::string& out, std::string_view s, int width, bool left, char fill) {
  std::size_t n = runeCount(s);
  std::size_t pad = width > 0 && static_cast<std::size_t>(width) > n ? width - n : 0;
  if (!left) out.append(pad, fill);
  out.append(s);
  if (left) out.append(pad, ' ');
}

// -1 means not given. For `prec` that differs from 0: "%.0s" prints no characters, while "%s"
// prints them all.
struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1;
  int prec = -1;
};

// A number's digits with sign, prefix and zero padding; `digits` has no sign.
void appendNumber(std::string& out, bool negative, std::string_view prefix, std::string digits,
                  const Spec& sp) {
  // Precision is a minimum count of digits, without the sign: -42 under "%.5d" gives "-00042".
  if (sp.prec >= 0 && digits.size() < static_cast<std::size_t>(sp.prec))
    digits.insert(0, static_cast<std::size_t>(sp.prec) - digits.size(), '0');
  std::string head;
  if (negative)
    head = "-";
  else if (sp.plus)
    head = "+";
  else if (sp.space)
    head = " ";
  head += prefix;
  std::size_t len = head.size() + digits.size();
  // Zeros go between the sign or prefix and the digits, so -42 under "%06d" gives "-00042", not
  // "000-42". A minus flag or a precision turns this off, and spaces pad instead.
  if (sp.zero && !sp.minus && sp.prec < 0 && sp.width > 0 &&
      len < static_cast<std::size_t>(sp.width)) {
    out += head;
    out.append(static_cast<std::size_t>(sp.width) - len, '0');
    out += digits;
    return;
  }
  appendPadded(out, head + digits, sp.width, sp.minus, ' ');
}

std::string intDigits(std::int64_t v, int base, bool upper) {
  // Negating in unsigned arithmetic keeps the smallest int64 defined, as its magnitude 2^63 does
  // not fit the signed type. The caller passes the sign on separately.
  std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, u, base);
  std::string s(buf, r.ptr);
  if (upper)
    for (char& c : s) c = util::upperAscii(c);
  return s;
}

void badVerb(std::string& out, char verb, const Value& v) {
  out += "%!";
  out += verb;
  out += '(';
  if (v.isNil()) {
    out += "<nil>";
  } else {
    out += v.typeName();
    out += '=';
    v.print(out);
  }
  out += ')';
}

void formatOne(std::string& out, char verb, const Spec& sp, const Value& v) {
  switch (verb) {
    case 'v':
    case 's': {
      // An integer under %s goes on to the text path instead, where precision cuts rather than
      // adding zeros.
      if (v.kind() == Kind::kInt && verb == 'v') {
        appendNumber(out, v.asInt() < 0, "", intDigits(v.asInt(), 10, false), sp);
        return;
      }
      std::string s;
      printArg(s, v);
      if (sp.prec >= 0) {
        // Cut after `prec` characters, not bytes.
        std::size_t runes = 0, i = 0;
        for (; i < s.size(); ++i) {
          // Stopping only at a byte that starts a character keeps the last one whole: "aéb" with
          // precision 2 stops at byte 3, after both bytes of "é".
          if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (runes == static_cast<std::size_t>(sp.prec)) break;
            ++runes;
          }
        }
        s.resize(i);
      }
      appendPadded(out, s, sp.width, sp.minus, sp.zero && !sp.minus ? '0' : ' ');
      return;
    }
    case 'd':
      if (v.kind() != Kind::kInt) return badVerb(out, verb, v);
      appendNumber(out, v.asInt() < 0, "", intDigits(v.asInt(), 10, false), sp);
      return;
    case 't':
      if (v.kind() != Kind::kBool) return badVerb(out, verb, v);
      appendPadded(out, v.asBool() ? "true" : "false", sp.width, sp.minus, ' ');
      return;
    case 'x':
    case 'X': {
      bool upper = verb == 'X';
      if (v.kind() == Kind::kInt) {
        appendNumber(out, v.asInt() < 0, sp.sharp ? (upper ? "0X" : "0x") : "",
                     intDigits(v.asInt(), 16, upper), sp);
        return;
      }
      if (v.kind() != Kind::kString) return badVerb(out, verb, v);
      const util::HexCase letters = upper ? util::HexCase::kUpper : util::HexCase::kLower;
      std::string s;
      std::string_view in = v.asString();
      // Here precision counts input bytes, not characters or hex digits.
      if (sp.prec >= 0 && in.size() > static_cast<std::size_t>(sp.prec))
        in = in.substr(0, static_cast<std::size_t>(sp.prec));
      for (std::size_t i = 0; i < in.size(); ++i) {
        if (sp.space && i > 0) s += ' ';
        // With both flags each byte gets its own prefix: "hi" gives "0x68 0x69" under "%# x" but
        // "0x6869" under "%#x".
        if (sp.sharp && (sp.space || i == 0)) s += upper ? "0X" : "0x";
        util::appendHexByte(s, static_cast<unsigned char>(in[i]), letters);
      }
      appendPadded(out, s, sp.width, sp.minus, ' ');
      return;
    }
    case 'q': {
      std::string s;
      if (v.kind() == Kind::kString) {
        util::appendQuoted(s, v.asString());
      } else if (v.kind() == Kind::kInt) {
        // A character literal of the code point; one that is none is U+FFFD.
        std::int64_t r = v.asInt();
        // The range is checked on the 64-bit value, before narrowing could turn a huge integer
        // into a valid code point.
        bool valid = r >= 0 && r <= 0x10ffff && !(r >= 0xd800 && r <= 0xdfff);
        char32_t cp = valid ? static_cast<char32_t>(r) : 0xfffd;
        std::string bytes;
        util::appendUtf8(bytes, cp);
        s += '\'';
        util::appendQuotedRune(s, cp, bytes, '\'');
        s += '\'';
      } else {
        return badVerb(out, verb, v);
      }
      appendPadded(out, s, sp.width, sp.minus, ' ');
      return;
    }
    default:
      badVerb(out, verb, v);
  }
}

}  // namespace

void printTo(std::string& out, const Value* args, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // For example 1, 2, "a", 3 gives "1 2a3".
    if (i > 0 && args[i].kind() != Kind::kString && args[i - 1].kind() != Kind::kString) out += ' ';
    printArg(out, args[i]);
  }
}

void printlnTo(std::string& out, const Value* args, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    printArg(out, args[i]);
  }
  out += '\n';
}

void printfTo(std::string& out, std::string_view f, const Value* args, std::size_t n) {
  std::size_t arg = 0;
  for (std::size_t i = 0; i < f.size();) {
    std::size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pct - i));
    i = pct + 1;
    Spec sp;
    // A leading 0 is taken here as a flag, so "%08d" means zero padding with width 8.
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (c == '-')
        sp.minus = true;
      else if (c == '+')
        sp.plus = true;
      else if (c == '0')
        sp.zero = true;
      else if (c == ' ')
        sp.space = true;
      else if (c == '#')
        sp.sharp = true;
      else
        break;
    }
    auto number = [&](int& into) {
      into = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        // Testing before multiplying keeps the result at most 99999, so no digit run can overflow.
        // Digits past the cap are still consumed, or the next one would be read as the verb.
        if (into < kMaxWidth) into = std::min(kMaxWidth, into * 10 + (f[i] - '0'));
        ++i;
      }
    };
    if (i < f.size() && f[i] >= '0' && f[i] <= '9') number(sp.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A '.' without digits gives precision 0.
      number(sp.prec);
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[i++];
    // "%%" uses up no operand, and any flags or width before the second '%' are dropped.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (arg >= n) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // The operand is used up even when the verb does not fit it, so it is not listed again as
    // extra.
    formatOne(out, verb, sp, args[arg++]);
  }
  if (arg < n) {
    out += "%!(EXTRA ";
    for (std::size_t k = arg; k < n; ++k) {
      if (k > arg) out += ", ";
      if (args[k].isNil()) {
        out += "<nil>";
        continue;
      }
      out += args[k].typeName();
      out += '=';
      args[k].print(out);
    }
    out += ')';
  }
}

}  // namespace tmpl::detail
