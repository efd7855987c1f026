#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace web {

// One selected piece of a file: `length` bytes from `start`, always inside the file.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::int64_t last() const { return start + length - 1; }
  bool operator==(const ByteRange&) const = default;
};

// What a "Range" header asks of a file of a given size.
struct RangeRequest {
  enum class Kind {
    kRanges,     // send `ranges`, in header order (one or more)
    kWholeFile,  // ignore the header and send the whole file with 200
    kInvalid,    // 416 "invalid range"
    kNoOverlap,  // 416 "invalid range: failed to overlap"
  };
  Kind kind = Kind::kWholeFile;
  std::vector<ByteRange> ranges;
};

// Reads a "Range" header value as a byte-range set against a file of `size` bytes. Pieces that
// start at or past the end (or select nothing) are dropped; when every piece was dropped the
// answer is kNoOverlap (kWholeFile for an empty file); when nothing was asked, or the ranges
// add up to more than the file, the header is ignored. Malformed text is kInvalid.
RangeRequest parseRange(std::string_view header, std::int64_t size);

}  // namespace web
