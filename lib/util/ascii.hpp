#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// ASCII case rules, as header names, tokens, MIME types and HTML names use them: only A-Z
// fold, every other byte stands for itself.
constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// Space and tab: the optional white space of header values.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The white space of the C locale: space, tab, line feed, vertical tab, form feed and carriage
// return.
constexpr bool isAsciiSpace(char c) { return isBlank(c) || (c >= '\n' && c <= '\r'); }

// Without the bytes at both ends for which `drop` is true.
template <class Drop>
constexpr std::string_view trimIf(std::string_view s, Drop drop) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

// Without the spaces and tabs at both ends: the optional white space around header values.
constexpr std::string_view trimBlanks(std::string_view s) {
  return trimIf(s, [](char c) { return isBlank(c); });
}

inline std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

}  // namespace util
