/*
 * Packs hash tag and flag into one atomic word per slot, so a reader gets both from the same note
 * and relaxed ordering is enough.
 */
#include "web/render_history.hpp"

#include <functional>

namespace web {

namespace {

struct Place {
  std::size_t index;
  std::uint64_t tag;  // never 0; the low bit is the flag
};

Place placeOf(std::string_view name) {
  const std::uint64_t h = std::hash<std::string_view>{}(name);
  // A hash of 8 gives tag 10: bit 1 is forced on, so an empty slot matches no name, and bit 0 is
  // left for the flag.
  return {static_cast<std::size_t>(h % RenderHistory::kSlots), (h | 3) & ~std::uint64_t{1}};
}

}  // namespace

bool RenderHistory::expectLong(std::string_view name) const {
  const Place p = placeOf(name);
  const std::uint64_t slot = slots_[p.index].load(std::memory_order_relaxed);
  return (slot & ~std::uint64_t{1}) != p.tag || (slot & 1) != 0;
}

void RenderHistory::note(std::string_view name, bool wasLong) {
  const Place p = placeOf(name);
  const std::uint64_t want = p.tag | (wasLong ? 1 : 0);
  std::atomic<std::uint64_t>& slot = slots_[p.index];
  if (slot.load(std::memory_order_relaxed) != want) slot.store(want, std::memory_order_relaxed);
}

}  // namespace web
