#include "http/fault_trace.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

namespace http::detail {
namespace {

constexpr int kMaxFrames = 64;

struct ThrowFrames {
  void* frames[kMaxFrames];
  int count = 0;
};

thread_local ThrowFrames tLastThrow;

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

CxaThrow realCxaThrow() {
  static const CxaThrow real = reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}

}  // namespace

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
  http::detail::tLastThrow.count =
      ::backtrace(http::detail::tLastThrow.frames, http::detail::kMaxFrames);
  http::detail::CxaThrow real = http::detail::realCxaThrow();
  if (!real) std::abort();
  real(object, type, destroy);
  std::abort();
}
