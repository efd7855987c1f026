#include "http/fault_trace.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>

extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type,
                                         void (*destroy)(void*));

namespace http::detail {
namespace {

constexpr int kMaxFrames = 64;

struct ThrowFrames {
  void* frames[kMaxFrames];
  int count = 0;
};

thread_local ThrowFrames tLastThrow;

std::atomic<CxaThrow> gRuntimeThrow{nullptr};

CxaThrow runtimeThrow() {
  CxaThrow real = gRuntimeThrow.load(std::memory_order_acquire);
  if (!real) {
    real = findRuntimeThrow(::dlsym, &__cxa_throw);
    gRuntimeThrow.store(real, std::memory_order_release);
  }
  return real;
}

// At load: find the runtime's throw, and have backtrace() load the unwinder it loads on first
// use, so that the first throw (perhaps of std::bad_alloc) needs neither a lookup nor memory.
[[maybe_unused]] const bool kPrepared = [] {
  void* frame[1];
  ::backtrace(frame, 1);
  return runtimeThrow() != nullptr;
}();

}  // namespace

CxaThrow findRuntimeThrow(SymbolLookup lookup, CxaThrow self) {
  for (void* handle : {RTLD_NEXT, RTLD_DEFAULT}) {
    auto found = reinterpret_cast<CxaThrow>(lookup(handle, "__cxa_throw"));
    if (found && found != self) return found;
  }
  return nullptr;
}

std::string lastThrowTrace(std::size_t limit) {
  void* own[kMaxFrames];
  void** frames = tLastThrow.frames;
  int count = tLastThrow.count;
  if (count == 0) {
    frames = own;
    count = ::backtrace(own, kMaxFrames);
  }
  std::string out;
  char** names = ::backtrace_symbols(frames, count);
  for (int i = 0; i < count && out.size() < limit; ++i) {
    out += names ? names[i] : "??";
    out += '\n';
  }
  std::free(names);
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace http::detail

// Records the frames of every throw before handing it to the C++ runtime.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type,
                                         void (*destroy)(void*)) {
  http::detail::CxaThrow real = http::detail::runtimeThrow();
  if (!real) {
    // Not reachable where the runtime is linked as a shared library, and a static one does
    // not link beside this function: there is no other throw to hand this one to.
    constexpr char kMessage[] = "http: no C++ runtime __cxa_throw to hand a throw on to\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    std::abort();
  }
  http::detail::tLastThrow.count =
      ::backtrace(http::detail::tLastThrow.frames, http::detail::kMaxFrames);
  real(object, type, destroy);
  std::abort();
}
