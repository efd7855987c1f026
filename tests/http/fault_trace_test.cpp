/*
 * Checks that the trace of the last throw shows the stack as it was at the throw, and that the
 * search for the runtime's own throw function does not return the one it is told to avoid. The
 * search is run first on a fake lookup fed from a table, then on the real `dlsym` of this process.
 */
#include "http/fault_trace.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace http::detail {
namespace {

// Volatile, so the compiler must keep the writes that give the functions below their work.
volatile int gSink = 0;

// Throws from `n` frames further down; the work after the call keeps each frame on the stack.
[[gnu::noinline]] void dive(int n) {
  if (n == 0) throw std::runtime_error("deep");
  dive(n - 1);
  gSink = gSink + 1;
}

std::size_t lines(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(LastThrowTrace, GivesTheFramesOfTheThrowNotOfTheCatch) {
  constexpr int kDepth = 20;
  std::string trace;
  try {
    dive(kDepth);
  } catch (const std::exception&) {
    trace = lastThrowTrace(1 << 16);
  }
  void* here[64];
  const int catchDepth = ::backtrace(here, 64);
  // The stack is unwound by now, so `here` lacks the frames of `dive`. Those number 21, for n from
  // 20 down to 0; with a catch depth of 12 the trace would need at least 32 lines.
  EXPECT_GE(lines(trace), static_cast<std::size_t>(catchDepth + kDepth)) << trace;
  EXPECT_LE(lastThrowTrace(10).size(), 10u);
}

// Stand-ins for the two functions a lookup may give, and the lookup of one case.
void runtimeThrow(void*, std::type_info*, void (*)(void*)) { gSink = 1; }
void ourThrow(void*, std::type_info*, void (*)(void*)) { gSink = 2; }

struct Found {
  CxaThrow next;
  CxaThrow first;
};
// `fakeLookup` has the signature of `dlsym` and no parameter for a case, so the loop must set this
// before each search.
Found gFound;

void* fakeLookup(void* handle, const char*) {
  return reinterpret_cast<void*>(handle == RTLD_NEXT ? gFound.next : gFound.first);
}

TEST(FindRuntimeThrow, NeverGivesOursBack) {
  struct Case {
    const char* what;
    Found found;
    CxaThrow expected;
  };
  // The next function wins unless it is null or ours; then the first one is taken under the same
  // condition, else the result is null.
  const Case cases[] = {
      {"the next one after ours", {runtimeThrow, ourThrow}, runtimeThrow},
      {"ours loaded after the runtime: the first one", {nullptr, runtimeThrow}, runtimeThrow},
      {"the next lookup gives ours back", {ourThrow, runtimeThrow}, runtimeThrow},
      {"none but ours", {nullptr, ourThrow}, nullptr},
      {"both lookups fail", {nullptr, nullptr}, nullptr},
  };
  for (const Case& c : cases) {
    gFound = c.found;
    EXPECT_EQ(findRuntimeThrow(fakeLookup, ourThrow), c.expected) << c.what;
  }
}

TEST(FindRuntimeThrow, FindsTheRuntimesOwnInThisProcess) {
  auto ours = reinterpret_cast<CxaThrow>(::dlsym(RTLD_DEFAULT, "__cxa_throw"));
  ASSERT_NE(ours, nullptr);
  CxaThrow found = findRuntimeThrow(::dlsym, ours);
  ASSERT_NE(found, nullptr);
  Dl_info ourObject{};
  Dl_info foundObject{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(ours), &ourObject), 0);
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(found), &foundObject), 0);
  // Different addresses alone could lie in one library; different file names show two separate
  // objects defining the function.
  EXPECT_STRNE(ourObject.dli_fname, foundObject.dli_fname) << "ours stands in front of another";
}

}  // namespace
}  // namespace http::detail
