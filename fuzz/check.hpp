#pragma once

namespace fuzz {

// Stops the run on a broken invariant, so that libFuzzer keeps the input.
inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace fuzz
