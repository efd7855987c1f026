#pragma once

// Shared by the form fuzzers: a request body given in pieces of a fuzzer-chosen size, and the
// check that stops a run on a broken invariant.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "http/request.hpp"

namespace fuzz {

class PieceReader : public http::BodyReader {
 public:
  PieceReader(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  asio::awaitable<std::size_t> read(std::span<char> buf, std::error_code&) override {
    std::size_t n = std::min({piece_, buf.size(), data_.size() - pos_});
    if (n > 0) std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }

 private:
  std::string_view data_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace fuzz
