/*
 * Runs a byte-driven state machine that strips chunked framing and copies out the body. Size line,
 * data and trailer states hand over through members, so a call may stop at any byte and the next
 * one resumes there. A caller may also take chunk data itself and report it through consumeData,
 * which makes the same move to the closing CRLF as decode.
 */
#include "http/chunked.hpp"

#include <algorithm>
#include <cstring>

#include "util/hex.hpp"

namespace http {

void ChunkedDecoder::consumeData(std::size_t n) {
  remaining_ -= std::min<std::uint64_t>(n, remaining_);
  if (remaining_ == 0 && state_ == State::kData) state_ = State::kDataCr;
}

ChunkedDecoder::Step ChunkedDecoder::decode(std::string_view in, std::span<char> out) {
  Step step;
  std::size_t i = 0;
  auto fail = [&] {
    state_ = State::kFailed;
    step.consumed = i;
    return step;
  };
  while (i < in.size()) {
    char c = in[i];
    switch (state_) {
      case State::kSize: {
        int d = util::hexValue(c);
        if (++lineBytes_ > kMaxLine) return fail();
        if (d >= 0) {
          // Checked before the shift: at most INT64_MAX >> 4, times 16 plus 15, gives exactly
          // INT64_MAX. Reading "1a" gives 1, then 1 * 16 + 10 = 26. No reset is needed between
          // chunks, since remaining_ is back at 0 once the data ends.
          if (remaining_ > (INT64_MAX >> 4)) return fail();
          remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(d);
          if (++digits_ > kBareSizeDigits) ++extra_;
        } else if (digits_ == 0) {
          return fail();
        } else if (c == '\r') {
          state_ = State::kSizeLf;
        } else if (c == ';' || c == ' ' || c == '\t') {
          ++extra_;
          state_ = State::kSizeRest;
        } else {
          return fail();
        }
        ++i;
        break;
      }
      case State::kSizeRest:
        if (++lineBytes_ > kMaxLine || c == '\n') return fail();
        if (c == '\r')
          state_ = State::kSizeLf;
        else
          ++extra_;
        ++i;
        break;
      case State::kSizeLf:
        if (c != '\n') return fail();
        ++i;
        // The trailer state relies on this zero to recognise an empty line.
        lineBytes_ = 0;
        state_ = remaining_ == 0 ? State::kTrailer : State::kData;
        break;
      case State::kData: {
        std::size_t room = out.size() - step.produced;
        // Only data needs room, so framing after a chunk is still consumed when the output is
        // full.
        if (room == 0) {
          step.consumed = i;
          return step;
        }
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(remaining_, std::min(room, in.size() - i)));
        std::memcpy(out.data() + step.produced, in.data() + i, n);
        step.produced += n;
        i += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = State::kDataCr;
        break;
      }
      case State::kDataCr:
        if (c != '\r') return fail();
        ++i;
        state_ = State::kDataLf;
        break;
      case State::kDataLf:
        if (c != '\n') return fail();
        ++i;
        digits_ = 0;
        lineBytes_ = 0;
        state_ = State::kSize;
        break;
      case State::kTrailer:
        if (c == '\r') {
          state_ = State::kTrailerLf;
        } else if (c == '\n' || ++lineBytes_ > kMaxLine || ++trailerBytes_ > kMaxTrailer) {
          return fail();
        } else {
          ++extra_;
        }
        ++i;
        break;
      case State::kTrailerLf:
        if (c != '\n') return fail();
        ++i;
        // The CR is not counted, so 0 means an empty line, which ends the body: "0\r\n\r\n"
        // finishes here.
        state_ = lineBytes_ == 0 ? State::kDone : State::kTrailer;
        lineBytes_ = 0;
        break;
      case State::kDone:
      case State::kFailed:
        // Bytes after the body's end stay unconsumed for the caller.
        step.consumed = i;
        return step;
    }
  }
  step.consumed = i;
  return step;
}

}  // namespace http
