#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/parser.hpp"

// The head scanner and parser on arbitrary bytes; the first byte picks where the input is
// split, so that resuming the scanner is exercised as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = all.empty() ? 0 : data[0] % (all.size() + 1);
  http::HeadScanner scanner;
  std::size_t end = scanner.scan(all.substr(0, split));
  if (end == 0) end = scanner.scan(all);
  http::HeadScanner once;
  if (once.scan(all) != end) __builtin_trap();
  http::Request req;
  http::HeadInfo info = http::parseRequestHead(end ? all.substr(0, end) : all, req);
  if (info.refusal == http::Refusal::kNone && info.chunked && req.contentLength != -1)
    __builtin_trap();
  return 0;
}
