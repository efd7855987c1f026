#include "util/percent.hpp"

namespace util {
bool percentDecodePath(std::string_view text, std::string& out) {
  out.clear();
  std::size_t pct = text.find('%');
  if (pct == std::string_view::npos) {
    out.assign(text);
    return true;
  }
  out.reserve(text.size());
  std::size_t i = 0;
  while (pct != std::string_view::npos) {
    out.append(text, i, pct - i);
    if (pct + 2 >= text.size()) return false;
    int hi = hexValue(text[pct + 1]);
    int lo = hexValue(text[pct + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i = pct + 3;
    pct = text.find('%', i);
  }
  out.append(text, i);
  return true;
}

std::optional<std::string> percentDecodePath(std::string_view text) {
  std::string out;
  if (!percentDecodePath(text, out)) return std::nullopt;
  return out;
}

}  // namespace util
