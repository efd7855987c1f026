/*
 * Turns percent-escaped text back into raw bytes in one left-to-right pass, shared by the path and
 * form entry points, which differ in whether "+" becomes a space. Stretches between escapes are
 * copied whole, and the first malformed escape ends the pass.
 */
#include "util/percent.hpp"

namespace util {
namespace {

// Decodes every "%XX" of `text` into `out`, and "+" into a space when `plusIsSpace`; on a "%"
// without two hex digits after it, false with its offset in `badAt`.
bool decode(std::string_view text, std::string& out, bool plusIsSpace, std::size_t& badAt) {
  auto next = [&](std::size_t from) {
    if (!plusIsSpace) return text.find('%', from);
    while (from < text.size() && text[from] != '%' && text[from] != '+') ++from;
    return from < text.size() ? from : std::string_view::npos;
  };
  // `text` must not view `out`'s own storage, which is overwritten from here on.
  out.clear();
  std::size_t at = next(0);
  if (at == std::string_view::npos) {
    out.assign(text);
    return true;
  }
  // Decoding never lengthens the text, so this one reservation is enough.
  out.reserve(text.size());
  std::size_t i = 0;
  while (at != std::string_view::npos) {
    out.append(text, i, at - i);
    if (text[at] == '+') {
      out.push_back(' ');
      i = at + 1;
    } else {
      // The bound keeps both digits inside `text`: "%4" at the end gives -1, while "%41" gives 4
      // and 1, hence byte 65, "A".
      const int hi = at + 2 < text.size() ? hexValue(text[at + 1]) : -1;
      const int lo = at + 2 < text.size() ? hexValue(text[at + 2]) : -1;
      if (hi < 0 || lo < 0) {
        badAt = at;
        return false;
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i = at + 3;
    }
    // The search resumes past the escape, so decoded bytes are not decoded again: "%2541" becomes
    // "%41".
    at = next(i);
  }
  out.append(text, i);
  return true;
}

}  // namespace

bool percentDecodePath(std::string_view text, std::string& out, std::size_t& badAt) {
  return decode(text, out, false, badAt);
}

bool percentDecodePath(std::string_view text, std::string& out) {
  std::size_t badAt = 0;
  return decode(text, out, false, badAt);
}

std::optional<std::string> percentDecodePath(std::string_view text) {
  std::string out;
  if (!percentDecodePath(text, out)) return std::nullopt;
  return out;
}

bool percentDecodeForm(std::string_view text, std::string& out) {
  std::size_t badAt = 0;
  return decode(text, out, true, badAt);
}

}  // namespace util
