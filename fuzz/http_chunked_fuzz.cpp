#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "http/chunked.hpp"

// The chunked decoder on arbitrary bytes, fed in pieces whose sizes come from the input, into
// a small output buffer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t piece = data[0] % 16 + 1;
  std::size_t outSize = data[1] % 32 + 1;
  std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);
  http::ChunkedDecoder d;
  char out[32];
  std::size_t produced = 0;
  while (!in.empty() && !d.done() && !d.failed()) {
    std::string_view chunk = in.substr(0, piece);
    auto step = d.decode(chunk, std::span<char>(out, outSize));
    if (step.consumed > chunk.size() || step.produced > outSize) __builtin_trap();
    produced += step.produced;
    in.remove_prefix(step.consumed);
    if (step.consumed == 0 && step.produced == 0) break;
  }
  if (produced > size) __builtin_trap();
  return 0;
}
