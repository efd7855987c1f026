#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace web {

// Whether the last render of each template name was long, to guess whether the next one is:
// no one can know a render's length before it runs, and a template's output changes little
// from one request to the next (a page grows by one entry per post). Read and written from
// every event loop at once, without a lock: a fixed table of slots indexed by a hash of the
// name, each slot holding more bits of the hash beside its flag. A name whose slot another
// name has taken since reads as unknown.
class RenderHistory {
 public:
  static constexpr std::size_t kSlots = 256;

  // True when the last render of `name` was long, or when none is known: a render of unknown
  // length costs one thread hop where it was short, but cannot hold up its loop where it was
  // long.
  bool expectLong(std::string_view name) const;
  // Notes how the render of `name` that just ended went. Writes only when that changes the
  // slot, so that the slots of templates rendered all the time stay shared between the cores.
  void note(std::string_view name, bool wasLong);

 private:
  std::array<std::atomic<std::uint64_t>, kSlots> slots_{};  // 0: empty
};

}  // namespace web
