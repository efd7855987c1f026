#include "web/query.hpp"

#include "util/hex.hpp"

namespace web {

namespace detail {

using util::hexValue;

bool unescapePairText(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (in.size() - i < 3) return false;
      int hi = hexValue(in[i + 1]);
      int lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

}  // namespace detail

std::vector<std::pair<std::string, std::string>> parsePairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view piece = text.substr(pos, amp - pos);
    pos = amp + 1;
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    std::string_view name = piece, value;
    if (std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      name = piece.substr(0, eq);
      value = piece.substr(eq + 1);
    }
    std::string n, v;
    if (!detail::unescapePairText(name, n) || !detail::unescapePairText(value, v)) continue;
    pairs.emplace_back(std::move(n), std::move(v));
  }
  return pairs;
}

}  // namespace web
