#pragma once

// How much stack the running thread has left, so that recursion a template drives (nested
// actions, calls, parentheses) stops with an error instead of overflowing the stack.

#include <cstddef>
#include <cstdint>

namespace tmpl::detail {

// A check against the stack of the thread that made the guard. Cheap: one compare of the
// caller's frame address. Make one per parse, analysis or execution, on the thread that runs
// it.
class StackGuard {
 public:
  // Bytes that low() keeps free below the frame that checks: room for the deepest work done
  // between two checks (one action with its built-ins, escapers and printing of values).
  // Sanitizers make frames several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static constexpr std::size_t kReserve = 160 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  static constexpr std::size_t kReserve = 160 * 1024;
#else
  static constexpr std::size_t kReserve = 64 * 1024;
#endif
#else
  static constexpr std::size_t kReserve = 64 * 1024;
#endif

  // Reads the bounds of the calling thread's stack (once per thread). When the caller runs on
  // a stack that the thread does not report (one the program switched to), or the bounds
  // cannot be read, low() is never true.
  StackGuard();

  // True when fewer than kReserve bytes are left below the caller's frame, or the stack holds
  // less than twice kReserve in all, in which case a quarter of it is kept free.
  [[gnu::always_inline]] bool low() const {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < limit_;
  }

 private:
  std::uintptr_t limit_ = 0;
};

}  // namespace tmpl::detail
