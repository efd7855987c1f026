#pragma once

#include <algorithm>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "http/request.hpp"

namespace support {

// A request body over fixed bytes, given in pieces, so that readers meet every way a body can
// arrive. Header-only: the fuzz targets, built without the test libraries, use it too.
class StringBody final : public http::BodyReader {
 public:
  // Gives `data` in pieces of at most `piece` bytes; at its end, a read error if `failAtEnd`.
  explicit StringBody(std::string data = {}, std::size_t piece = std::string::npos,
                      bool failAtEnd = false)
      : data_(std::move(data)), piece_(piece), failAtEnd_(failAtEnd) {}

  asio::awaitable<std::size_t> read(std::span<char> buf, std::error_code& ec) override {
    ec.clear();
    std::size_t n = std::min({piece_, buf.size(), data_.size() - pos_});
    if (n == 0 && failAtEnd_) ec = std::make_error_code(std::errc::connection_reset);
    if (n > 0) std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }

  // How many bytes were read.
  std::size_t taken() const { return pos_; }

 private:
  std::string data_;
  std::size_t piece_;
  bool failAtEnd_;
  std::size_t pos_ = 0;
};

}  // namespace support
