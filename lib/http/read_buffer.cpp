/*
 * Manages a read buffer's storage: the first block comes from a per-thread pool, unread bytes are
 * moved or copied to make room, and an emptied buffer can give its storage back.
 */
#include "http/read_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace http::detail {
namespace {

class BlockPool {
 public:
  ~BlockPool() {
    for (char* b : free_) delete[] b;
  }
  char* take() {
    if (free_.empty()) return new char[kBlockSize];
    char* b = free_.back();
    free_.pop_back();
    return b;
  }
  void give(char* b) {
    if (free_.size() < kMaxFree)
      free_.push_back(b);
    else
      delete[] b;
  }

 private:
  static constexpr std::size_t kMaxFree = 256;
  std::vector<char*> free_;
};

BlockPool& blockPool() {
  // One pool per thread needs no lock.
  thread_local BlockPool pool;
  return pool;
}

}  // namespace

std::span<char> ReadBuffer::prepare(std::size_t most) {
  if (!data_) {
    data_ = blockPool().take();
    capacity_ = kBlockSize;
    pooled_ = true;
  }
  // Sliding unread bytes to the front is tried before growing.
  if (end_ == capacity_ && begin_ > 0) {
    std::memmove(data_, data_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    std::size_t grown = capacity_ * 2;
    char* bigger = new char[grown];
    // Copy first: freeStorage gives the old block away and clears pooled_, which marks the new one
    // for delete[].
    std::memcpy(bigger, data_ + begin_, end_ - begin_);
    freeStorage();
    end_ -= begin_;
    begin_ = 0;
    data_ = bigger;
    capacity_ = grown;
  }
  return {data_ + end_, std::min(capacity_ - end_, most)};
}

void ReadBuffer::release() {
  // Unread bytes keep their storage.
  if (data_ && empty()) {
    freeStorage();
    data_ = nullptr;
    capacity_ = 0;
    begin_ = end_ = 0;
  }
}

void ReadBuffer::freeStorage() {
  if (pooled_)
    blockPool().give(data_);
  else
    delete[] data_;
  pooled_ = false;
}

}  // namespace http::detail
