#pragma once

#include <array>
#include <string_view>

namespace util {
namespace detail {

// Visible ASCII (0x21 to 0x7E) but the bytes of `delimiters`.
constexpr std::array<bool, 256> visibleExcept(std::string_view delimiters) {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7F; ++c) t[c] = true;
  for (char c : delimiters) t[static_cast<unsigned char>(c)] = false;
  return t;
}

inline constexpr std::array<bool, 256> kTokenChars = visibleExcept("\"(),/:;<=>?@[\\]{}");
inline constexpr std::array<bool, 256> kMimeTokenChars = visibleExcept("()<>@,;:\\\"/[]?=");

}  // namespace detail

// A byte of an HTTP token (methods, header names, media types and their parameters): visible
// ASCII except the delimiters "(),/:;<=>?@[\]{} and the double quote.
constexpr bool isTokenChar(char c) { return detail::kTokenChars[static_cast<unsigned char>(c)]; }

// A byte of a MIME token (the parameters of Content-Disposition, the field names of a
// multipart part): visible ASCII except the separators ()<>@,;:\"/[]?=. Unlike the HTTP
// token it takes "{" and "}".
constexpr bool isMimeTokenChar(char c) {
  return detail::kMimeTokenChars[static_cast<unsigned char>(c)];
}

// Whether `text` is an HTTP token: one or more token bytes.
constexpr bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isTokenChar(c)) return false;
  return true;
}

}  // namespace util
