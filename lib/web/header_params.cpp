#include "web/header_params.hpp"

#include "util/ascii.hpp"
#include "util/token.hpp"

namespace web {

const std::string* HeaderValue::param(std::string_view name) const {
  for (const auto& [key, value] : params)
    if (util::equalsIgnoreCase(key, name)) return &value;
  return nullptr;
}

std::optional<HeaderValue> parseHeaderValue(std::string_view text) {
  HeaderValue out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skipBlanks = [&] {
    while (i < n && util::isBlank(text[i])) ++i;
  };
  auto token = [&] {
    std::size_t b = i;
    while (i < n && util::isMimeTokenChar(text[i])) ++i;
    return text.substr(b, i - b);
  };

  skipBlanks();
  std::size_t b = i;
  while (i < n && (util::isMimeTokenChar(text[i]) || text[i] == '/')) ++i;
  if (i == b) return std::nullopt;
  out.value = util::toLowerAscii(text.substr(b, i - b));

  while (true) {
    skipBlanks();
    if (i == n) break;
    if (text[i] != ';') return std::nullopt;
    ++i;
    skipBlanks();
    if (i == n) break;
    if (text[i] == ';') continue;
    std::string_view name = token();
    if (name.empty()) return std::nullopt;
    skipBlanks();
    if (i == n || text[i] != '=') return std::nullopt;
    ++i;
    skipBlanks();
    std::string value;
    if (i < n && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < n) c = text[i++];
        value.push_back(c);
      }
      if (!closed) return std::nullopt;
    } else {
      std::string_view v = token();
      if (v.empty()) return std::nullopt;
      value = v;
    }
    // A parameter given twice is ambiguous (which boundary?), so the value does not parse.
    if (out.param(name)) return std::nullopt;
    out.params.emplace_back(util::toLowerAscii(name), std::move(value));
  }
  return out;
}

}  // namespace web
