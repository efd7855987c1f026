/*
 * Reads the header text piece by piece into ranges cut to the file, and then decides on the set as
 * a whole. A syntax error ends the reading at once with kInvalid, whatever came before it, while a
 * piece that selects nothing is left out and remembered in `dropped`. That flag later tells a
 * header that missed the file from one that asked for nothing.
 */
#include "web/range.hpp"

#include <optional>

#include "util/ascii.hpp"
#include "util/decimal.hpp"

namespace web {

namespace detail {
namespace {

bool isRangeSpace(char ch) { return util::isBlank(ch) || ch == '\r' || ch == '\n'; }

std::string_view trimRangeSpace(std::string_view s) { return util::trimIf(s, isRangeSpace); }

// One or more decimal digits, optionally after "+", whose value fits a signed 64-bit integer.
std::optional<std::int64_t> parsePosition(std::string_view s) {
  return util::parseDecimal(s, util::DecimalSign::kPlus);
}

}  // namespace
}  // namespace detail

RangeRequest parseRange(std::string_view header, std::int64_t size) {
  using Kind = RangeRequest::Kind;
  constexpr std::string_view kUnit = "bytes=";
  RangeRequest result;
  if (!header.starts_with(kUnit)) {
    result.kind = Kind::kInvalid;
    return result;
  }
  std::string_view rest = header.substr(kUnit.size());
  bool dropped = false;
  std::vector<ByteRange> ranges;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view piece = detail::trimRangeSpace(rest.substr(0, comma));
    if (!piece.empty()) {
      std::size_t dash = piece.find('-');
      if (dash == std::string_view::npos) return {Kind::kInvalid, {}};
      std::string_view first = detail::trimRangeSpace(piece.substr(0, dash));
      std::string_view second = detail::trimRangeSpace(piece.substr(dash + 1));
      // An empty first part is a suffix: "-3" of 10 bytes gives start 7, length 3, and "-50" is
      // cut to the whole file.
      if (first.empty()) {
        std::optional<std::int64_t> n = detail::parsePosition(second);
        if (!n) return {Kind::kInvalid, {}};
        std::int64_t len = *n > size ? size : *n;
        if (len == 0) {
          dropped = true;
        } else {
          ranges.push_back({size - len, len});
        }
      } else {
        std::optional<std::int64_t> start = detail::parsePosition(first);
        if (!start) return {Kind::kInvalid, {}};
        // This test comes before the last position is parsed, so "50-x" on 10 bytes is dropped and
        // not invalid.
        if (*start >= size) {
          dropped = true;
        } else if (second.empty()) {
          ranges.push_back({*start, size - *start});
        } else {
          std::optional<std::int64_t> last = detail::parsePosition(second);
          if (!last || *last < *start) return {Kind::kInvalid, {}};
          // With 10 bytes, "5-99" becomes 5 to 9, length 5. Cutting first also keeps the + 1 below
          // from overflowing.
          if (*last >= size) *last = size - 1;
          ranges.push_back({*start, *last - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (ranges.empty()) {
    result.kind = dropped && size > 0 ? Kind::kNoOverlap : Kind::kWholeFile;
    return result;
  }
  // Overlaps count twice: "0-5,4-9" of 10 bytes sums to 12 and yields the whole file.
  std::int64_t total = 0;
  for (const ByteRange& r : ranges) {
    // Compared before adding: with a file size near the top of the range the sum would wrap.
    if (r.length > size - total) return result;  // kWholeFile
    total += r.length;
  }
  result.kind = Kind::kRanges;
  result.ranges = std::move(ranges);
  return result;
}

}  // namespace web
