// Feeds arbitrary Range headers and file sizes to the range parser: every range it gives back
// must lie inside the file, and together they never add up to more than the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "web/range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the size: small ones often, then a few large and extreme ones.
  static constexpr std::int64_t kSizes[] = {
      0, 1, 2, 10, 100, 512, 65536, 1LL << 40, INT64_MAX - 1, INT64_MAX};
  std::int64_t fileSize = data[0] < 200 ? data[0] : kSizes[data[0] % std::size(kSizes)];
  std::string_view header(reinterpret_cast<const char*>(data + 1), size - 1);

  web::RangeRequest r = web::parseRange(header, fileSize);
  if (r.kind != web::RangeRequest::Kind::kRanges) {
    if (!r.ranges.empty()) std::abort();
    return 0;
  }
  if (r.ranges.empty()) std::abort();
  std::int64_t total = 0;
  for (const web::ByteRange& b : r.ranges) {
    if (b.start < 0 || b.length <= 0 || b.start >= fileSize || b.length > fileSize - b.start)
      std::abort();
    if (b.length > fileSize - total) std::abort();
    total += b.length;
  }
  return 0;
}
