#include "web/path_clean.hpp"

#include <cstdio>
#include <vector>

namespace web {

namespace detail {
namespace {

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none; the code point
// goes to `cp`.
std::size_t utf8Sequence(std::string_view s, std::size_t i, char32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace
}  // namespace detail

std::string cleanPath(std::string_view name) {
  const bool rooted = !name.empty() && name.front() == '/';
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view elem = name.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string result = rooted ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += '/';
    result += out[k];
  }
  if (result.empty()) result = ".";
  return result;
}

Unescaped unescapePath(std::string_view raw) {
  Unescaped result;
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    if (i + 2 >= raw.size() || detail::hexValue(raw[i + 1]) < 0 ||
        detail::hexValue(raw[i + 2]) < 0) {
      result.badEscape = std::string(raw.substr(i, 3));
      return result;
    }
    out += static_cast<char>(detail::hexValue(raw[i + 1]) * 16 + detail::hexValue(raw[i + 2]));
    i += 2;
  }
  result.value = std::move(out);
  return result;
}

std::string unescapeErrorText(std::string_view badEscape) {
  return "failed to unescape path variable: invalid URL escape " + quoteString(badEscape);
}

std::optional<std::string> staticFileName(std::string_view decoded) {
  if (!decoded.empty() && decoded.front() == '/') decoded.remove_prefix(1);
  // The cleaned name is what is looked up, so it is the one checked: an element that
  // cleaning removed cannot refuse it.
  std::string name = cleanPath(decoded);
  if (!validUtf8(name) || name.find('\0') != std::string::npos) return std::nullopt;
  if (name.front() == '/') return std::nullopt;
  // After cleaning, a ".." can only be a leading element.
  if (name == ".." || name.starts_with("../")) return std::nullopt;
  return name;
}

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    std::size_t n = detail::utf8Sequence(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string quoteString(std::string_view s) {
  std::string out = "\"";
  char buf[8];
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t n = detail::utf8Sequence(s, i, cp);
    if (n > 1) {
      if (cp < 0xA0) {  // C1 controls
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
        out += buf;
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    ++i;
    switch (b) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    }
  }
  out += '"';
  return out;
}

}  // namespace web
