/*
 * Parses header values such as form-data; name="a" and undoes quoted strings. parseHeaderValue
 * moves one view along the text, cutting off each piece as it is read, and a syntax error gives up
 * the whole value, not just the parameter at fault. takeQuoted finds where a quoted string ends
 * but leaves its escapes in place, and unquote removes them afterwards.
 */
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
  std::string_view s = text;
  auto skipBlanks = [&s] { takeWhile(s, util::isBlank); };
  auto token = [&s] { return takeWhile(s, util::isMimeTokenChar); };

  skipBlanks();
  std::string_view value =
      takeWhile(s, [](char c) { return util::isMimeTokenChar(c) || c == '/'; });
  if (value.empty()) return std::nullopt;
  out.value = util::toLowerAscii(value);

  while (true) {
    skipBlanks();
    if (s.empty()) break;
    if (s.front() != ';') return std::nullopt;
    s.remove_prefix(1);
    skipBlanks();
    if (s.empty()) break;
    // The second ";" stays in s and is consumed by the next round.
    if (s.front() == ';') continue;
    std::string_view name = token();
    if (name.empty()) return std::nullopt;
    skipBlanks();
    if (s.empty() || s.front() != '=') return std::nullopt;
    s.remove_prefix(1);
    skipBlanks();
    std::string paramValue;
    if (!s.empty() && s.front() == '"') {
      std::string_view quoted = takeQuoted(s);
      // Even an empty quoted value comes back as its two quotes, so empty here means the string is
      // not closed. An empty quoted value is accepted, an empty token is not.
      if (quoted.empty()) return std::nullopt;
      paramValue = unquote(quoted);
    } else {
      std::string_view v = token();
      if (v.empty()) return std::nullopt;
      paramValue = v;
    }
    // A parameter given twice is ambiguous (which boundary?), so the value does not parse.
    if (out.param(name)) return std::nullopt;
    out.params.emplace_back(util::toLowerAscii(name), std::move(paramValue));
  }
  return out;
}

std::string_view takeQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return {};
  for (std::size_t i = 1; i < s.size(); ++i) {
    // Steps over the escaped byte so that \" does not close the string. A backslash as the last
    // byte carries i past the end, and the string counts as unclosed.
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '"') {
      std::string_view quoted = s.substr(0, i + 1);
      s.remove_prefix(i + 1);
      return quoted;
    }
  }
  return {};
}

std::string unquote(std::string_view quoted) {
  std::string text;
  if (quoted.size() < 2) return text;
  quoted = quoted.substr(1, quoted.size() - 2);
  text.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    text.push_back(quoted[i]);
  }
  return text;
}

}  // namespace web
