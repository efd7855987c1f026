#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace http::detail {

// The size of a pooled read block, and of one read into it.
constexpr std::size_t kBlockSize = 8192;

// The bytes read from a connection and not yet used: a pooled block, or a larger heap buffer
// for a long head. Blocks come from a small per-thread pool while a request is read and go back
// while the connection is idle, so that an idle connection holds no buffer at all.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() {
    if (data_) freeStorage();
  }

  bool empty() const { return begin_ == end_; }
  std::size_t size() const { return end_ - begin_; }
  std::string_view data() const { return {data_ + begin_, end_ - begin_}; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Free room for up to `most` more bytes (at least one), growing only when the data fills
  // the buffer.
  std::span<char> prepare(std::size_t most);
  void commit(std::size_t n) { end_ += n; }
  // Gives the storage back when nothing is left in it.
  void release();

 private:
  void freeStorage();

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool pooled_ = false;
};

}  // namespace http::detail
