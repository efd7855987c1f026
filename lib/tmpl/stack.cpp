/*
 * Finds the calling thread's stack range once, caches it per thread, and derives from it the
 * address below which a StackGuard reports low stack.
 */
#include "tmpl/stack.hpp"

#include <pthread.h>

namespace tmpl::detail {

namespace {

struct Bounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  bool read = false;
};

// A thread's stack never moves, and reading the main thread's bounds reads /proc: once.
thread_local Bounds threadBounds;

// Marked as read before the calls that can fail, so a failure is not retried; the bounds then stay
// zero.
const Bounds& bounds() {
  Bounds& b = threadBounds;
  if (b.read) return b;
  b.read = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
  void* addr = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
    b.low = reinterpret_cast<std::uintptr_t>(addr);
    b.high = b.low + size;
  }
  pthread_attr_destroy(&attr);
  return b;
}

}  // namespace

StackGuard::StackGuard() {
  const Bounds& b = bounds();
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // Zero bounds also end here, leaving limit_ at 0, which no address is below.
  if (here <= b.low || here > b.high) return;
  std::size_t size = b.high - b.low;
  // With a 64 KiB reserve, an 8 MiB stack keeps 64 KiB free, a 100 KiB one 25 KiB.
  std::size_t reserve = size >= 2 * kReserve ? kReserve : size / 4;
  limit_ = b.low + reserve;
}

}  // namespace tmpl::detail
