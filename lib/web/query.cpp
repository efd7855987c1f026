/*
 * Walks the text once from "&" to "&" and decodes name and value only after the split, so an
 * escaped "&" or "=" stays data.
 */
#include "web/query.hpp"

#include "util/percent.hpp"

namespace web {

std::vector<std::pair<std::string, std::string>> parsePairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  // The "<=" admits one last empty piece after a trailing "&", which is skipped; then pos is size
  // + 1 and the loop ends.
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
    if (!util::percentDecodeForm(name, n) || !util::percentDecodeForm(value, v)) continue;
    pairs.emplace_back(std::move(n), std::move(v));
  }
  return pairs;
}

}  // namespace web
