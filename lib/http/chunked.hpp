#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace http {

// Undoes chunked transfer coding, byte by byte as it arrives: resumable at any split point.
// Chunk extensions are skipped, the trailer section is read and dropped. Line ends must be
// CRLF; a size line or trailer line over its limit, a size that does not fit 63 bits or
// missing CRLF after chunk data make the body malformed.
class ChunkedDecoder {
 public:
  // One size line (size digits, extensions included) or trailer line: at most 4 KiB before
  // its line feed. No sender needs more for a size and a few short extensions, and the bound
  // keeps a line from being an unbounded read for nothing.
  static constexpr std::size_t kMaxLine = 4096;
  static constexpr std::size_t kMaxTrailer = 64 * 1024;  // the whole trailer section
  // Size digits beyond these many are padding zeros (a size fits 63 bits, 16 hex digits).
  static constexpr std::size_t kBareSizeDigits = 16;

  struct Step {
    std::size_t consumed = 0;  // bytes of `in` used
    std::size_t produced = 0;  // body bytes written to `out`
  };

  // Decodes from `in` into `out` until either runs out, the body ends or it turns out
  // malformed.
  Step decode(std::string_view in, std::span<char> out);

  bool done() const { return state_ == State::kDone; }
  bool failed() const { return state_ == State::kFailed; }
  // Body bytes of the current chunk still to come (0 outside chunk data), so that a caller
  // can read them straight into its own buffer and report them with consumeData.
  std::uint64_t dataRemaining() const { return state_ == State::kData ? remaining_ : 0; }
  void consumeData(std::size_t n);
  // Framing bytes beyond bare size lines: extensions and blanks after a size, size digits
  // past kBareSizeDigits, and the trailer fields (line ends aside). A bare size line and its
  // line ends come with at least one data byte, so data and these bytes together bound what
  // reading the body costs.
  std::uint64_t extraBytes() const { return extra_; }

 private:
  enum class State {
    kSize,       // hex digits of the size
    kSizeRest,   // white space or extensions up to the line end
    kSizeLf,     // the LF after the size line's CR
    kData,       // chunk data
    kDataCr,     // CR after the data
    kDataLf,     // LF after the data
    kTrailer,    // a trailer line (or the final empty line)
    kTrailerLf,  // the LF after a trailer line's CR
    kDone,
    kFailed,
  };
  State state_ = State::kSize;
  std::uint64_t remaining_ = 0;
  std::size_t digits_ = 0;
  std::size_t lineBytes_ = 0;
  std::size_t trailerBytes_ = 0;
  std::uint64_t extra_ = 0;
};

}  // namespace http
